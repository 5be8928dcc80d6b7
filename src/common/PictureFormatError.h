#pragma once

#include "common/Error.h"

namespace b2d {

// Raised by the picture readers: a fixed English message such as "JPEG loading error", followed
// by the reason where there is one.
class PictureFormatError : public Error {
public:
    using Error::Error;
};

} // namespace b2d
