// The 16-byte RFB pixel format; defined beside the decoders that read pixels in it.
#pragma once

#include "encodings/PixelFormat.h"
