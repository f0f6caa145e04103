/*
 * Replaces the accessibility interface of marked widgets with a childless static text. The mark is
 * a dynamic property, which the factory checks for each object it is asked about.
 */
#include "ui/kit/OneAccessibleElement.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace vellorin {

namespace {

constexpr const char* oneElement = "vellorinOneElement";

class OneElement : public QAccessibleWidget {
public:
    explicit OneElement(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface* oneElementFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Returning null for an unmarked object leaves it to Qt's other factories.
    if (widget && widget->property(oneElement).toBool()) return new OneElement(widget);
    return nullptr;
}

} // namespace

void readAsOneElement(QWidget& widget) {
    // A function-local static is initialised once, so later calls don't install the factory again.
    static const bool installed = (QAccessible::installFactory(&oneElementFactory), true);
    (void)installed;
    widget.setProperty(oneElement, true);
}

} // namespace vellorin
