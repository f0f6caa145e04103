// The key that opens a sheet, held a little long, would go on repeating into
// the sheet's first field ("eeee" before the question). This swallows that
// key's repeats, anywhere in the application, until it is let go.
#pragma once

#include <QObject>

namespace vellorin {

class OpeningKeyRepeats : public QObject {
public:
    // Deletes itself once the key is let go or pressed afresh; `owner` ends it sooner.
    OpeningKeyRepeats(int key, QObject* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int key_;
    bool done_ = false;
};

} // namespace vellorin
