#include "core_tests.h"

#include <QtWidgets/QtWidgets>
