#include "ops/ui_signals.h"
