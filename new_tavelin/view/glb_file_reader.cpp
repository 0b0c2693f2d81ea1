// The one translation unit that compiles tinygltf and the stb image reader and writer,
// and our binding of its reader.
#define TINYGLTF_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "view/glb_file_reader.h"

#include <climits>
#include <cstdint>

namespace tav {

namespace {

struct ImageLoadContext {
    const tinygltf::Model* model = nullptr;
    tinygltf::LoadImageDataOption option;
};

// tinygltf hands an image's buffer view to the decoder without checking that the view
// lies inside its buffer; a crafted file would have the decoder read past it.
bool loadImageInsideBuffer(tinygltf::Image* image, const int index, std::string* err, std::string* warn,
                           int requiredWidth, int requiredHeight, const unsigned char* bytes, int size, void* userData)
{
    const auto* context = static_cast<const ImageLoadContext*>(userData);
    if (image->bufferView >= 0) {
        const tinygltf::Model& model = *context->model;
        bool inside = std::size_t(image->bufferView) < model.bufferViews.size();
        if (inside) {
            const tinygltf::BufferView& view = model.bufferViews[std::size_t(image->bufferView)];
            std::uint64_t end = 0;
            inside = view.buffer >= 0 && std::size_t(view.buffer) < model.buffers.size() &&
                     !__builtin_add_overflow(std::uint64_t(view.byteOffset), std::uint64_t(view.byteLength), &end) &&
                     end <= model.buffers[std::size_t(view.buffer)].data.size() && view.byteLength <= INT_MAX;
        }
        if (!inside) {
            if (err != nullptr) {
                *err += "image[" + std::to_string(index) + "] bufferView lies outside its buffer.\n";
            }
            return false;
        }
    }
    return tinygltf::LoadImageData(image, index, err, warn, requiredWidth, requiredHeight, bytes, size,
                                   const_cast<tinygltf::LoadImageDataOption*>(&context->option));
}

}  // namespace

bool readGlbFile(const std::string& path, tinygltf::Model& model, std::string& error)
{
    ImageLoadContext context;
    context.model = &model;
    context.option.preserve_channels = true;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(loadImageInsideBuffer, &context);
    std::string warn;
    return loader.LoadBinaryFromFile(&model, &error, &warn, path);
}

}  // namespace tav
