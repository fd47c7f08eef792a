// Every test includes the whole QtTest module, which pulls in all of QtCore
// and, with QtGui linked, QtGui: whole modules are cheaper to load from one
// precompiled header than to parse in each test.
#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <QtNetwork/QtNetwork>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
