#pragma once

#include <tiny_gltf.h>

#include <string>

namespace tav {

// tinygltf's binary reader with its default section checks, file access and image
// decoder; images keep the channel count stored in the file. An image whose buffer view
// reaches outside its buffer is refused before it is decoded.
bool readGlbFile(const std::string& path, tinygltf::Model& model, std::string& error);

}  // namespace tav
