// Every thread and singleton service of the runtime at once, for code that
// has not moved to the narrower headers yet. New code includes the header of
// the service it uses.
#pragma once

#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/ProcessSingletons.h"
#include "Frameworks/Core/Rtl/QueuedCalls.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Core/Rtl/Threads.h"
#include "Frameworks/Core/Rtl/Timers.h"
