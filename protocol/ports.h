// Everything the App Host reaches outside itself, one header per room:
//   platform.h       the tick count, random(n), date-and-time text, the link send routine;
//   logSink.h        the event log's colours and where its lines go;
//   hostSettings.h   the host settings from the configuration, the loopback ports;
//   firmwareAccess.h the firmware image, version record and keys as the stack reads them;
//   consolePorts.h   the console notification, progress bar, operator controls.
// Code that needs one room includes that header alone.
#pragma once

#include "protocol/consolePorts.h"
#include "protocol/firmwareAccess.h"
#include "protocol/hostSettings.h"
#include "protocol/logSink.h"
#include "protocol/platform.h"
