// LoadedImage: which loaded file (program or shared library) holds an
// address of this process, as the dynamic loader reports it.
#pragma once

#include <string>

namespace OM {

// The path the loader opened the image from; empty when no image holds
// the address.
std::string loadedImagePath(const void* address);

} // namespace OM
