#pragma once

namespace tav::shaders {

// GLSL 330 core sources of the renderer's programs, compiled once per context.
extern const char* const kColorVertex;
extern const char* const kColorFragment;
extern const char* const kGridVertex;
extern const char* const kGridFragment;
extern const char* const kInstanceVertex;
extern const char* const kInstanceFragment;
extern const char* const kInstanceLitVertex;
extern const char* const kInstanceLitFragment;
extern const char* const kSkinVertex;
extern const char* const kMeshVertex;
extern const char* const kLitFragment;  // shared by the skin and mesh programs

}  // namespace tav::shaders
