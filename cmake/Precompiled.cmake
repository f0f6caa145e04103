# Precompiled headers. Parsing the standard library, the JSON libraries, Qt and
# GoogleTest is most of the time of every translation unit, so each set below is
# compiled once by its first target and reused by the others of the same kind
# (targets of one kind share their compile flags, as reuse requires).
option(VELLORIN_PCH "Precompile the common headers" ON)

set(vellorin_pch_std
  <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view>
  <unordered_map> <unordered_set> <utility> <vector>)
set(vellorin_pch_core ${vellorin_pch_std} <fmt/format.h> <nlohmann/json.hpp> <simdjson.h>)
# The core's headers under the Qt layers' flags, for code that uses no Qt itself.
set(vellorin_pch_qtcore ${vellorin_pch_core})
set(vellorin_pch_qt ${vellorin_pch_core} <QByteArray> <QCoreApplication> <QObject> <QPointer>
  <QString> <QTimer> <qcoro/qcorotask.h>)
set(vellorin_pch_widgets ${vellorin_pch_qt} <QApplication> <QHBoxLayout> <QLabel> <QPushButton>
  <QVBoxLayout> <QWidget>)
set(vellorin_pch_test <gmock/gmock.h> <gtest/gtest.h>)
set(vellorin_pch_std-test ${vellorin_pch_std} ${vellorin_pch_test})
set(vellorin_pch_core-test ${vellorin_pch_core} ${vellorin_pch_test})
set(vellorin_pch_qt-test ${vellorin_pch_qt} ${vellorin_pch_test})
set(vellorin_pch_widgets-test ${vellorin_pch_widgets} ${vellorin_pch_test})

# vellorin_pch(<target> <kind>): kind is std, core, qtcore, qt or widgets, each also with
# "-test" for GoogleTest programs. The first target of a kind holds the compiled header.
function(vellorin_pch target kind)
  if(NOT VELLORIN_PCH)
    return()
  endif()
  get_property(holder GLOBAL PROPERTY vellorin_pch_holder_${kind})
  if(holder)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  else()
    target_precompile_headers(${target} PRIVATE ${vellorin_pch_${kind}})
    set_property(GLOBAL PROPERTY vellorin_pch_holder_${kind} ${target})
  endif()
endfunction()

# The kind follows from what the target links: the widgets library, the Qt
# layers, the core, or the engine alone. Call it after target_link_libraries.
function(vellorin_pch_linked target suffix)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if("vellorin_ui" IN_LIST libs)
    set(kind widgets)
  elseif("vellorin_live" IN_LIST libs)
    set(kind qt)
  elseif("vellorin_cli" IN_LIST libs)
    set(kind qtcore)
  elseif("vellorin_core" IN_LIST libs)
    set(kind core)
  else()
    set(kind std)
  endif()
  vellorin_pch(${target} ${kind}${suffix})
endfunction()
