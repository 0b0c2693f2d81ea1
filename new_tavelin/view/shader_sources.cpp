/*
 * Holds the GLSL 330 core text of the renderer's programs as plain string constants. The skin and
 * mesh vertex stages write the same four outputs through one macro, so a single fragment stage
 * lights both; the two instanced stages share their inputs in the same way. GLSL matches a vertex
 * output to a fragment input by name and type, so a varying changed in one string must change in
 * its partner, and a mismatch shows only when the program is linked at run time. Attribute
 * locations are fixed in the text, and the vertex arrays must be set up with the same numbers.
 */
#include "view/shader_sources.h"

namespace tav::shaders {

// The uniform multiplies the vertex colour, so a white u_color shows the vertex colours as they
// are and white vertices take the uniform's colour. gl_PointSize matters only for points, and only
// with GL_PROGRAM_POINT_SIZE enabled.
const char* const kColorVertex = R"(#version 330 core
layout(location=0) in vec3 a_pos;
layout(location=1) in vec3 a_col;
uniform mat4 u_mvp;
uniform vec3 u_color;
uniform float u_pointSize;
out vec3 v_col;
void main() {
    v_col = a_col * u_color;
    gl_Position = u_mvp * vec4(a_pos, 1.0);
    gl_PointSize = u_pointSize;
}
)";

// Also the fragment stage of the unlit instances, so both vertex stages must keep a vec3 output
// named v_col.
const char* const kColorFragment = R"(#version 330 core
in vec3 v_col;
out vec4 frag;
void main() { frag = vec4(v_col, 1.0); }
)";

// Hands on the untransformed x and y rather than a distance: a line from -5 to 5 has equal
// distances at both ends, and interpolating those would hide the origin between them. With d = 1
// the fragment stage gets t = 0.6 and a fade of 0.91; from about d = 1.67 the fade stays at 0.75.
const char* const kGridVertex = R"(#version 330 core
layout(location=0) in vec3 a_pos;
layout(location=1) in float a_major;
uniform mat4 u_mvp;
out vec2 v_xy;
out float v_major;
void main() {
    v_xy = a_pos.xy;
    v_major = a_major;
    gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

// Lines fade with their distance from the origin; major lines are a little brighter.
const char* const kGridFragment = R"(#version 330 core
in vec2 v_xy;
in float v_major;
out vec4 frag;
void main() {
    float d = length(v_xy);
    float t = min(1.0, 0.6 * d);
    float fade = 1.0 - 0.25 * t * t;
    float grey = mix(0.627, 0.706, v_major);
    frag = vec4(vec3(grey), mix(0.50, 0.58, v_major) * fade);
}
)";

// Per-vertex position and colour, then the instance's matrix columns and colour.
#define TAV_INSTANCE_INPUTS \
    "layout(location=0) in vec3 a_pos;\n" \
    "layout(location=1) in vec3 a_col;\n" \
    "layout(location=2) in vec4 i0;\n" \
    "layout(location=3) in vec4 i1;\n" \
    "layout(location=4) in vec4 i2;\n" \
    "layout(location=5) in vec4 i3;\n" \
    "layout(location=6) in vec3 i_col;\n" \
    "uniform mat4 u_mvp;\n"

// What the skin and mesh vertex stages hand to the shared lit fragment stage.
#define TAV_LIT_OUTPUTS \
    "out vec3 v_pos;\n" \
    "out vec3 v_nrm;\n" \
    "out vec2 v_uv;\n" \
    "out vec3 v_col;\n"

// i0 to i3 are matrix columns, so the translation sits in i3.xyz. The instance matrix places the
// vertex before u_mvp projects it. Locations 2 to 6 need an attribute divisor of 1 to advance once
// per instance.
const char* const kInstanceVertex = "#version 330 core\n" TAV_INSTANCE_INPUTS R"(out vec3 v_col;
void main() {
    mat4 m = mat4(i0, i1, i2, i3);
    gl_Position = u_mvp * m * vec4(a_pos, 1.0);
    v_col = a_col * i_col;
}
)";

// The same text under a second name: an edit to kColorFragment changes both programs.
const char* const kInstanceFragment = kColorFragment;

// There is no normal attribute; the normal comes from the position. Beyond 0.5 from the y axis
// (0.25 squared) a vertex counts as a cylinder side: (1, 0.4, 0) gives (1, 0, 0), while (0, 0.5,
// 0) is its own normal. A sphere mesh must therefore keep within radius 0.5, and a cylinder's side
// must lie outside it.
const char* const kInstanceLitVertex = "#version 330 core\n" TAV_INSTANCE_INPUTS R"(out vec3 v_wp;
out vec3 v_nrm;
out vec3 v_col;
void main() {
    mat4 m = mat4(i0, i1, i2, i3);
    vec4 wp = m * vec4(a_pos, 1.0);
    gl_Position = u_mvp * wp;
    // The unit cylinder's sides point away from its axis; everything else is a sphere.
    vec3 objectNormal = (a_pos.x * a_pos.x + a_pos.z * a_pos.z > 0.25) ? vec3(a_pos.x, 0.0, a_pos.z) : a_pos;
    v_wp = wp.xyz;
    v_nrm = mat3(m) * objectNormal;
    v_col = a_col * i_col;
}
)";

const char* const kInstanceLitFragment = R"(#version 330 core
in vec3 v_wp;
in vec3 v_nrm;
in vec3 v_col;
uniform vec3 uCamPos;
uniform int uFlat;
uniform float uAlpha;
out vec4 frag;
void main() {
    vec3 n = normalize(v_nrm);
    if (!gl_FrontFacing) n = -n;
    if (uFlat != 0) { frag = vec4(v_col, uAlpha); return; }
    vec3 V = normalize(uCamPos - v_wp);
    vec3 L = normalize(vec3(0.35, 0.85, 0.40));
    vec3 L2 = normalize(vec3(-0.55, 0.25, -0.35));
    float ndl = max(dot(n, L), 0.0);
    float ndl2 = max(dot(n, L2), 0.0);
    float spec = pow(max(dot(n, normalize(L + V)), 0.0), 25.0);
    frag = vec4(v_col * (0.45 + 0.85 * ndl + 0.30 * ndl2) + vec3(spec * 0.30), uAlpha);
}
)";

// Linear blend skinning with up to four influences.
const char* const kSkinVertex = R"(#version 330 core
layout(location=0) in vec3 a_pos;
layout(location=1) in vec3 a_nrm;
layout(location=2) in vec2 a_uv;
layout(location=3) in vec4 a_joints;
layout(location=4) in vec4 a_weights;
uniform mat4 u_mvp;
uniform mat4 u_bones[96];
uniform int u_njoint;
uniform vec3 u_color;
)" TAV_LIT_OUTPUTS R"(
void main() {
    int n = clamp(u_njoint, 0, 96);
    float weightSum = 0.0;
    vec3 pos = vec3(0.0);
    vec3 nrm = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        float w = a_weights[k];
        if (w <= 0.0) continue;
        int j = int(a_joints[k] + 0.5);
        if (j < 0 || j >= n) continue;
        weightSum += w;
        pos += (u_bones[j] * vec4(a_pos, 1.0)).xyz * w;
        nrm += mat3(u_bones[j]) * a_nrm * w;
    }
    if (weightSum > 1e-6) {
        pos /= weightSum;
        nrm /= weightSum;
    } else {
        pos = a_pos;
        nrm = a_nrm;
    }
    gl_Position = u_mvp * vec4(pos, 1.0);
    v_pos = pos;
    v_nrm = nrm;
    v_uv = a_uv;
    v_col = u_color;
}
)";

// uMVP must already contain uModel, because it is applied to the raw position. uModel on its own
// only feeds the lighting, so v_pos and uCamPos must share its target space.
const char* const kMeshVertex = R"(#version 330 core
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNrm;
layout(location=2) in vec2 aUv;
layout(location=3) in vec3 aColor;
uniform mat4 uMVP;
uniform mat4 uModel;
)" TAV_LIT_OUTPUTS R"(
void main() {
    gl_Position = uMVP * vec4(aPos, 1.0);
    v_pos = (uModel * vec4(aPos, 1.0)).xyz;
    v_nrm = mat3(uModel) * aNrm;
    v_uv = aUv;
    v_col = aColor;
}
)";

// Texture colour is decoded with power 2.2 and the result encoded with 1/2.2; v_col is used as
// linear. Roughness sets the highlight exponent: 0.5 gives 2^5.5, about 45. A positive uSteelMix
// tints towards cool grey, and counts as 0.45 without a texture; a negative one tints towards a
// warm tone. uSensorShell replaces albedo, metal and roughness, and v_col only chooses between
// dark and red: (0.8, 0.2, 0.2) gives (0.6 - 0.12) * 4, clamped to 1, fully red. Looking along y,
// cross(V, up) vanishes, so a fixed x axis takes its place.
const char* const kLitFragment = R"(#version 330 core
in vec3 v_pos;
in vec3 v_nrm;
in vec2 v_uv;
in vec3 v_col;
uniform sampler2D uTex;
uniform int uHasTex;
uniform int uFlat;
uniform int uSensorShell;
uniform vec3 uCamPos;
uniform float uMetal;
uniform float uRough;
uniform float uSteelMix;
uniform float uLightGain;
out vec4 frag;

vec3 shade(vec3 L, vec3 lightColor, float intensity, vec3 n, vec3 V, vec3 albedo, float metal, float shininess) {
    vec3 H = normalize(L + V);
    float ndl = max(dot(n, L), 0.0);
    float spec = pow(max(dot(n, H), 0.0), shininess);
    return lightColor * intensity * (albedo * (1.0 - metal) * ndl + mix(vec3(0.04), albedo, metal) * spec);
}

// The flat mode's two opposite white lights.
vec3 flatLights(vec3 n, vec3 V, vec3 albedo, float metal, float shininess) {
    return shade(normalize(vec3(0.0, 0.2, -1.0)), vec3(1.0), 0.70, n, V, albedo, metal, shininess)
         + shade(normalize(vec3(0.0, 0.2, 1.0)), vec3(1.0), 0.70, n, V, albedo, metal, shininess);
}

void main() {
    vec3 n = normalize(v_nrm);
    if (!gl_FrontFacing) n = -n;
    vec3 albedo = v_col;
    if (uHasTex != 0) albedo *= pow(texture(uTex, v_uv).rgb, vec3(2.2));
    float metal = uMetal;
    float rough = uRough;
    vec3 white = vec3(1.0);
    vec3 col;
    if (uSensorShell != 0) {
        float redAmt = clamp((v_col.r - max(v_col.g, v_col.b) - 0.12) * 4.0, 0.0, 1.0);
        albedo = mix(vec3(0.18, 0.185, 0.195), vec3(0.50, 0.09, 0.075), redAmt);
        metal = mix(0.22, 0.08, redAmt);
        rough = 0.38;
        vec3 V = normalize(uCamPos - v_pos);
        float shininess = pow(2.0, 11.0 * (1.0 - rough));
        if (uFlat != 0) {
            col = albedo * 0.34 + flatLights(n, V, albedo, metal, shininess);
        } else {
            vec3 right = cross(V, vec3(0.0, 1.0, 0.0));
            right = length(right) > 1e-4 ? normalize(right) : vec3(1.0, 0.0, 0.0);
            vec3 Lkey = normalize(V + vec3(0.0, 0.55, 0.0) + 0.35 * right);
            vec3 Lfill = normalize(-0.15 * V + vec3(0.0, 0.22, 0.0) - 0.55 * right);
            float k = max(dot(n, Lkey), 0.0);
            k = k * k;
            col = albedo * (0.14 + 0.50 * k) + shade(Lkey, white, 0.95, n, V, albedo, metal, shininess)
                + shade(Lfill, vec3(0.72, 0.80, 0.92), 0.20, n, V, albedo, metal, shininess)
                + albedo * pow(1.0 - max(dot(n, V), 0.0), 3.0) * 0.16;
        }
    } else {
        float sm = uSteelMix;
        if (sm > 0.0 && uHasTex == 0) sm = 0.45;
        if (sm > 0.0) albedo = mix(albedo, vec3(0.62, 0.69, 0.76), sm);
        if (sm < 0.0) albedo = mix(albedo, vec3(0.86, 0.70, 0.46), -sm);
        float shininess = pow(2.0, 11.0 * (1.0 - clamp(rough, 0.04, 1.0)));
        vec3 V = normalize(uCamPos - v_pos);
        col = albedo * (uFlat != 0 ? 0.35 : 0.20);
        if (uFlat != 0) {
            col += flatLights(n, V, albedo, metal, shininess);
        } else {
            col += shade(normalize(vec3(0.55, 1.0, 0.55)), white, 1.15, n, V, albedo, metal, shininess)
                 + shade(normalize(vec3(-0.65, 0.55, 0.45)), white, 1.05, n, V, albedo, metal, shininess)
                 + shade(normalize(vec3(0.05, -0.55, -0.35)), vec3(0.78, 0.85, 0.94), 0.55, n, V, albedo, metal,
                         shininess)
                 + shade(normalize(vec3(0.0, 0.2, -1.0)), white, 0.85, n, V, albedo, metal, shininess);
            vec3 R = reflect(-V, n);
            col += mix(vec3(0.04), albedo, metal) * pow(max(R.y, 0.0), 1.5) * (metal > 0.4 ? 0.35 : 0.08);
            if (metal > 0.4) {
                col += vec3(0.04, 0.12, 0.12) * 0.18;
                col *= 1.12;
            }
        }
    }
    col = clamp(col * uLightGain, 0.0, 1.0);
    frag = vec4(pow(col, vec3(1.0 / 2.2)), 1.0);
}
)";

}  // namespace tav::shaders
