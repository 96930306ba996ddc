#pragma once
// The whole OpenFX C ABI the plug-in and the standalone host use.

#include "host/ofx/core.h"
#include "host/ofx/property.h"
#include "host/ofx/param.h"
#include "host/ofx/image_effect.h"
#include "host/ofx/memory.h"
#include "host/ofx/multithread.h"
#include "host/ofx/message.h"
#include "host/ofx/progress.h"
#include "host/ofx/timeline.h"
#include "host/ofx/interact.h"
#include "host/ofx/draw.h"
#include "host/ofx/keysyms.h"
#include "host/ofx/opencl.h"
