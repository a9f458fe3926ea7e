// The spooler and kernel API the listing module calls: the system's own on Windows, our layer's elsewhere.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>
#else
#include "SpoolerApi.h"
#endif
