// The application's icon: the installed theme icon of its desktop entry, or,
// where that is not installed, the same picture drawn here.
#pragma once

#include <QIcon>

namespace vellorin {

QIcon appIcon();

} // namespace vellorin
