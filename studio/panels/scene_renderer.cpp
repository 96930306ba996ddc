/*
 * Compiles one shader program and uploads fixed meshes (a unit quad and a three-part camera model)
 * in the constructor. The setters store the backdrop, each layer's texture, pose and glass tilts.
 * draw renders everything into a 4x multisampled framebuffer and resolves it into a plain texture
 * whose name it returns. Drinking-glass meshes are rebuilt inside draw only when their tilts
 * change. All OpenGL objects live in the private Gl struct, created on first need and deleted in
 * the destructor, so each call needs the same context current.
 */
#include "studio/panels/scene_renderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "compositing/glass_mesh.h"

namespace quil {

namespace {

// Normals are turned by the matrix draw passes as the inverse transpose of view * model, so the
// glass shading in mode 2 works in view space, where +z faces the camera.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec3 normal;
uniform mat4 mvp;
uniform mat3 turn;
out vec2 vUv;
out vec3 vNormal;
void main() {
    vUv = uv;
    vNormal = turn * normal;
    gl_Position = mvp * vec4(position, 1.0);
}
)";

// Output is premultiplied: the blend adds it over what is drawn already.
const char* const kFragmentShader = R"(#version 330 core
in vec2 vUv;
in vec3 vNormal;
uniform sampler2D picture;
uniform int mode;       // 0 picture, 1 flat colour, 2 glass
uniform vec4 colour;    // straight alpha
uniform float opacity;
out vec4 result;
void main() {
    if (mode == 0) {
        result = texture(picture, vUv) * opacity;
    } else if (mode == 1) {
        result = vec4(colour.rgb * colour.a, colour.a) * opacity;
    } else {
        vec3 n = normalize(vNormal);
        float facing = abs(n.z);
        float highlight = pow(max(0.0, dot(n, normalize(vec3(0.3, 0.5, 1.0)))), 12.0);
        vec3 c = colour.rgb * (0.55 + 0.45 * facing) + vec3(highlight * 0.9);
        float a = clamp(colour.a + highlight * 0.5, 0.0, 1.0);
        result = vec4(c * a, a) * opacity;
    }
}
)";

// Eight floats, 32 bytes: position at byte 0, uv at 12, normal at 20; Mesh::upload's attribute
// offsets depend on this order.
struct Vertex {
    float x, y, z, u, v, nx, ny, nz;
};

// Returns 0 when compilation fails; the constructor then leaves the program at 0, and draw returns
// 0 on every call.
GLuint compile(GLenum kind, const char* text) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// A mesh in a vertex array of its own.
struct Mesh {
    // Zero means not yet created; upload creates all three names on first use and reuses them on
    // later uploads.
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;

    void upload(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& indices) {
        if (!vao) {
            glGenVertexArrays(1, &vao);
            glGenBuffers(1, &vbo);
            glGenBuffers(1, &ibo);
        }
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        // The buffer data is given anew on each upload, so a re-upload replaces the whole mesh,
        // and count is reset to the new index count.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        // Four bytes per uint32 index, matching GL_UNSIGNED_INT in draw.
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(20));
        glBindVertexArray(0);
        count = GLsizei(indices.size());
    }
    void draw() const {
        // A mesh never uploaded, or uploaded with no indices, draws nothing.
        if (!vao || count == 0) return;
        glBindVertexArray(vao);
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
    }
    void release() {
        if (vao) glDeleteVertexArrays(1, &vao);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (ibo) glDeleteBuffers(1, &ibo);
        vao = vbo = ibo = 0;
    }
};

// A unit square in the z = 0 plane facing +z; texture row 0 (the picture's top) at y = +0.5.
void addQuad(std::vector<Vertex>& v, std::vector<std::uint32_t>& ix) {
    // Indices are offset by the vertices already present, so several shapes can share one vertex
    // and index list.
    const auto base = std::uint32_t(v.size());
    // v is 1 on the bottom edge and 0 on the top, so texture row 0 (the top of a picture uploaded
    // rows top first) lands at y = +0.5.
    v.push_back({-0.5f, -0.5f, 0, 0, 1, 0, 0, 1});
    v.push_back({0.5f, -0.5f, 0, 1, 1, 0, 0, 1});
    v.push_back({0.5f, 0.5f, 0, 1, 0, 0, 0, 1});
    v.push_back({-0.5f, 0.5f, 0, 0, 0, 0, 0, 1});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) ix.push_back(base + i);
}

// A box of size (w, h, d) centred at c, its faces flat.
void addBox(std::vector<Vertex>& v, std::vector<std::uint32_t>& ix, glm::vec3 c, glm::vec3 size) {
    const glm::vec3 h = size * 0.5f;
    const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::vec3& n : normals) {
        // a is an axis perpendicular to n, and b = n × a completes the face's frame; for n = (0,
        // 0, 1), a = (1, 0, 0) and b = (0, 1, 0).
        const glm::vec3 a = std::abs(n.x) > 0 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 b = glm::cross(n, a);
        const auto base = std::uint32_t(v.size());
        for (const auto& [s, t] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
            // Corner = centre + half size × (n ± a ± b); for the +z face of the 0.55 × 0.34 × 0.35
            // body at z 9.5, the corners sit at z 9.675.
            const glm::vec3 p = c + h * (n + a * s + b * t);
            v.push_back({p.x, p.y, p.z, 0, 0, n.x, n.y, n.z});
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) ix.push_back(base + i);
    }
}

// A cylinder of `radius` along z from z0 to z1 around (x, y), with caps.
void addCylinder(std::vector<Vertex>& v, std::vector<std::uint32_t>& ix, glm::vec3 axis, float radius, float z0,
                 float z1) {
    // Twenty-four segments; i runs up to n, so the seam gets a duplicate bottom/top pair and side
    // quad i can use pairs i and i + 1.
    const int n = 24;
    const auto base = std::uint32_t(v.size());
    for (int i = 0; i <= n; ++i) {
        const float a = float(i) / n * 2 * std::numbers::pi_v<float>;
        const float cx = std::cos(a), cy = std::sin(a);
        v.push_back({axis.x + radius * cx, axis.y + radius * cy, z0, 0, 0, cx, cy, 0});
        v.push_back({axis.x + radius * cx, axis.y + radius * cy, z1, 0, 0, cx, cy, 0});
    }
    for (int i = 0; i < n; ++i) {
        const std::uint32_t a = base + 2 * std::uint32_t(i);
        // Pair i is bottom a and top a + 1, pair i + 1 is a + 2 and a + 3: two triangles per side
        // segment.
        for (std::uint32_t k : {0u, 1u, 3u, 0u, 3u, 2u}) ix.push_back(a + k);
    }
    for (float z : {z0, z1}) {
        // Each cap is a fan: a centre vertex, then n + 1 rim vertices, with triangles (centre, rim
        // i, rim i + 1).
        const auto centre = std::uint32_t(v.size());
        v.push_back({axis.x, axis.y, z, 0, 0, 0, 0, z < axis.z ? -1.f : 1.f});
        for (int i = 0; i <= n; ++i) {
            const float a = float(i) / n * 2 * std::numbers::pi_v<float>;
            v.push_back({axis.x + radius * std::cos(a), axis.y + radius * std::sin(a), z, 0, 0, 0, 0, 1});
        }
        for (int i = 0; i < n; ++i)
            for (std::uint32_t k : {0u, std::uint32_t(i + 1), std::uint32_t(i + 2)}) ix.push_back(centre + k);
    }
}

struct Texture {
    GLuint id = 0;
    bool empty = true;
    // An empty bitmap keeps the texture name but marks it empty, so draw skips that layer; the
    // pixels uploaded before stay in OpenGL.
    void set(const PreviewBitmap& b) {
        if (!id) glGenTextures(1, &id);
        empty = b.empty();
        if (empty) return;
        glBindTexture(GL_TEXTURE_2D, id);
        // Alignment 4 and row length 0 read tightly packed RGBA rows of 4 × w bytes each.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, b.w, b.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.bytes.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
};

// pose, glass and the tilts are what setLayerPlane last stored; meshBuilt and meshTilt* record the
// tilts the current glass mesh was built with, so draw rebuilds the mesh only when they differ.
struct Plane {
    PlanePose pose;
    bool glass = false;
    double tiltX = 0, tiltY = 0;
    bool meshBuilt = false;
    double meshTiltX = 0, meshTiltY = 0;
    Mesh mesh;
    Texture texture;
};

}  // namespace

struct SceneRenderer::Gl {
    GLuint program = 0;
    GLint mvp = -1, turn = -1, mode = -1, colour = -1, opacity = -1, picture = -1;
    Mesh quad, cameraBody, cameraLens, cameraSide;
    Texture backdrop;
    // Height divided by width, as setBackdrop gives it; draw makes the backdrop kSceneWidth wide
    // and kSceneWidth × aspect tall.
    double aspect = 9.0 / 16;
    std::array<Plane, 3> planes;
    // Multisampled target and the texture it resolves into.
    GLuint msFbo = 0, msColour = 0, msDepth = 0, fbo = 0, colour0 = 0;
    int width = 0, height = 0;

    // Keeps the targets while the size is unchanged. Otherwise it frees them and creates
    // multisampled colour and depth renderbuffers plus the single-sample texture the blit resolves
    // into. It returns false when either framebuffer is incomplete.
    bool target(int w, int h) {
        if (w == width && h == height && fbo) return true;
        releaseTarget();
        glGenFramebuffers(1, &msFbo);
        glGenRenderbuffers(1, &msColour);
        glGenRenderbuffers(1, &msDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, msColour);
        // Four samples per pixel for both colour and depth; the two must match to share one
        // framebuffer.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, msDepth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, msFbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msDepth);
        const bool msOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glGenTextures(1, &colour0);
        glBindTexture(GL_TEXTURE_2D, colour0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour0, 0);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        width = w;
        height = h;
        return ok && msOk;
    }
    void releaseTarget() {
        if (msFbo) glDeleteFramebuffers(1, &msFbo);
        if (fbo) glDeleteFramebuffers(1, &fbo);
        if (msColour) glDeleteRenderbuffers(1, &msColour);
        if (msDepth) glDeleteRenderbuffers(1, &msDepth);
        if (colour0) glDeleteTextures(1, &colour0);
        msFbo = fbo = msColour = msDepth = colour0 = 0;
        width = height = 0;
    }
};

// Turns the eye's offset from the target into the angles draw turns back into a position: azimuth
// = atan2(dx, dz), elevation = asin(dy / distance). For an offset of (1, 0, 1): distance √2,
// azimuth 45°, elevation 0°.
SceneCamera orbitStart() {
    const glm::dvec3 eye(kOrbitEye[0], kOrbitEye[1], kOrbitEye[2]);
    const glm::dvec3 target(kOrbitTarget[0], kOrbitTarget[1], kOrbitTarget[2]);
    const glm::dvec3 d = eye - target;
    SceneCamera c;
    c.front = false;
    c.distance = glm::length(d);
    c.azimuth = std::atan2(d.x, d.z) * 180 / std::numbers::pi;
    c.elevation = std::asin(d.y / c.distance) * 180 / std::numbers::pi;
    return c;
}

SceneRenderer::SceneRenderer() : gl_(std::make_unique<Gl>()) {
    Gl& g = *gl_;
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vs && fs) {
        g.program = glCreateProgram();
        glAttachShader(g.program, vs);
        glAttachShader(g.program, fs);
        glLinkProgram(g.program);
        GLint ok = 0;
        glGetProgramiv(g.program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(g.program);
            g.program = 0;
        }
    }
    // Shaders can be deleted once linked; the program keeps what it needs, and on failure they are
    // freed all the same.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (g.program) {
        g.mvp = glGetUniformLocation(g.program, "mvp");
        g.turn = glGetUniformLocation(g.program, "turn");
        g.mode = glGetUniformLocation(g.program, "mode");
        g.colour = glGetUniformLocation(g.program, "colour");
        g.opacity = glGetUniformLocation(g.program, "opacity");
        g.picture = glGetUniformLocation(g.program, "picture");
    }
    std::vector<Vertex> v;
    std::vector<std::uint32_t> ix;
    addQuad(v, ix);
    g.quad.upload(v, ix);
    // The camera model at the shooting position, its lens towards the scene.
    v.clear(), ix.clear();
    // The body is centred at z 9.5, and its front face is at 9.325.
    addBox(v, ix, {0, 0, 9.5f}, {0.55f, 0.34f, 0.35f});
    g.cameraBody.upload(v, ix);
    v.clear(), ix.clear();
    // The lens runs from z 9.07 to 9.35, so it sticks out of the body's front face towards the
    // backdrop at z 0.
    addCylinder(v, ix, {0, 0, 9.5f}, 0.15f, 9.5f - 0.29f - 0.14f, 9.5f - 0.29f + 0.14f);
    g.cameraLens.upload(v, ix);
    v.clear(), ix.clear();
    addBox(v, ix, {0.26f, -0.01f, 9.5f}, {0.14f, 0.4f, 0.4f});
    g.cameraSide.upload(v, ix);
}

// Needs the context current. Texture has no release of its own, so plane and backdrop textures are
// deleted here by name.
SceneRenderer::~SceneRenderer() {
    Gl& g = *gl_;
    g.releaseTarget();
    for (Mesh* m : {&g.quad, &g.cameraBody, &g.cameraLens, &g.cameraSide}) m->release();
    for (Plane& p : g.planes) {
        p.mesh.release();
        if (p.texture.id) glDeleteTextures(1, &p.texture.id);
    }
    if (g.backdrop.id) glDeleteTextures(1, &g.backdrop.id);
    if (g.program) glDeleteProgram(g.program);
}

// The picture goes straight to the GL texture; aspect only changes the backdrop quad's height on
// the next draw.
void SceneRenderer::setBackdrop(const PreviewBitmap& picture, double aspect) {
    gl_->backdrop.set(picture);
    gl_->aspect = aspect;
}

void SceneRenderer::setLayerTexture(int i, const PreviewBitmap& picture) {
    // at() throws std::out_of_range for i outside 0..2, and nothing is changed then.
    gl_->planes.at(std::size_t(i)).texture.set(picture);
}

void SceneRenderer::setLayerPlane(int i, const PlanePose& pose, bool drinkingGlass, double tiltX, double tiltY) {
    Plane& p = gl_->planes.at(std::size_t(i));
    p.pose = pose;
    p.glass = drinkingGlass;
    p.tiltX = tiltX;
    p.tiltY = tiltY;
}

unsigned SceneRenderer::draw(int width, int height, const SceneCamera& camera) {
    Gl& g = *gl_;
    // Returns 0 with no program, a size below 1 pixel, or a render target that could not be
    // completed.
    if (!g.program || width < 1 || height < 1 || !g.target(width, height)) return 0;

    const double viewAspect = double(width) / height;
    glm::mat4 projection, view;
    if (camera.front) {
        // Horizontal half-angle atan(1/3): the backdrop's width at distance 9.
        const double vertical = 2 * std::atan(1.0 / 3.0 / viewAspect);
        projection = glm::perspective(float(vertical), float(viewAspect), 0.05f, float(kOrbitFar));
        view = glm::lookAt(glm::vec3(0, 0, kFrontCameraZ), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    } else {
        const double az = camera.azimuth * std::numbers::pi / 180, el = camera.elevation * std::numbers::pi / 180;
        const glm::vec3 target(kOrbitTarget[0], kOrbitTarget[1], kOrbitTarget[2]);
        // The inverse of orbitStart: distance along (cos el · sin az, sin el, cos el · cos az)
        // from the target, with y up.
        const glm::vec3 eye = target + float(camera.distance) * glm::vec3(std::cos(el) * std::sin(az), std::sin(el),
                                                                           std::cos(el) * std::cos(az));
        projection = glm::perspective(glm::radians(float(kOrbitFieldOfView)), float(viewAspect), 0.05f,
                                      float(kOrbitFar));
        view = glm::lookAt(eye, target, glm::vec3(0, 1, 0));
    }
    const glm::mat4 viewProjection = projection * view;

    glBindFramebuffer(GL_FRAMEBUFFER, g.msFbo);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // No depth test or writes for the backdrop and layer planes, so they blend in the order drawn
    // and later layers cover earlier ones.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // ONE, ONE_MINUS_SRC_ALPHA is the over operator for premultiplied colour, which is what every
    // shader mode outputs.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.11f, 0.11f, 0.11f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(g.program);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(g.picture, 0);

    auto drawMesh = [&](const Mesh& mesh, const glm::mat4& model, int mode, glm::vec4 colour, float opacity) {
        const glm::mat4 mvp = viewProjection * model;
        // The inverse transpose keeps normals perpendicular to surfaces under the non-uniform
        // scales the planes and the glass use.
        const glm::mat3 turn = glm::mat3(glm::transpose(glm::inverse(view * model)));
        glUniformMatrix4fv(g.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
        glUniformMatrix3fv(g.turn, 1, GL_FALSE, glm::value_ptr(turn));
        glUniform1i(g.mode, mode);
        glUniform4fv(g.colour, 1, glm::value_ptr(colour));
        glUniform1f(g.opacity, opacity);
        mesh.draw();
    };

    if (!g.backdrop.empty) {
        glBindTexture(GL_TEXTURE_2D, g.backdrop.id);
        // The unit quad is stretched to the backdrop's size and stays in the z = 0 plane at the
        // origin.
        drawMesh(g.quad, glm::scale(glm::mat4(1), glm::vec3(kSceneWidth, kSceneWidth * g.aspect, 1)), 0, {}, 1);
    }
    for (Plane& p : g.planes) {
        const PlanePose& s = p.pose;
        if (!s.visible) continue;
        // GLM composes this as translate × rotate, so each plane turns about its own centre around
        // z before it is moved to (x, y, z).
        const glm::mat4 placed = glm::rotate(glm::translate(glm::mat4(1), glm::vec3(s.x, s.y, s.z)),
                                             float(s.rotation), glm::vec3(0, 0, 1));
        if (p.glass) {
            // The glass mesh is built on the first draw that needs it, and again whenever the
            // stored tilts differ from those it was built with.
            if (!p.meshBuilt || p.meshTiltX != p.tiltX || p.meshTiltY != p.tiltY) {
                const GlassMesh m = drinkingGlassMesh(p.tiltX, p.tiltY);
                std::vector<Vertex> v;
                v.reserve(m.vertices.size());
                // Glass vertices carry no texture coordinates; mode 2 shades from normals and the
                // colour alone.
                for (const GlassVertex& q : m.vertices) v.push_back({q.x, q.y, q.z, 0, 0, q.nx, q.ny, q.nz});
                p.mesh.upload(v, m.indices);
                p.meshBuilt = true;
                p.meshTiltX = p.tiltX;
                p.meshTiltY = p.tiltY;
            }
            // x and y follow width × scaleX and width × scaleY, and depth follows width alone, so
            // the glass keeps its thickness as scaleX and scaleY change.
            const float w = float(s.width);
            drawMesh(p.mesh, glm::scale(placed, glm::vec3(w * float(s.scaleX), w * float(s.scaleY), w)), 2,
                     {0.58f, 0.76f, 0.83f, 0.34f}, float(s.opacity));
        } else if (!p.texture.empty) {
            glBindTexture(GL_TEXTURE_2D, p.texture.id);
            drawMesh(g.quad, glm::scale(placed, glm::vec3(s.width * s.scaleX, s.height * s.scaleY, 1)), 0, {},
                     float(s.opacity));
        }
    }
    // The camera model appears only in the orbit view. Depth is cleared and enabled just for its
    // three parts, so they hide one another but never the planes, which wrote no depth.
    if (!camera.front) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT);
        drawMesh(g.cameraBody, glm::mat4(1), 1, {0.32f, 0.33f, 0.36f, 1}, 1);
        drawMesh(g.cameraLens, glm::mat4(1), 1, {0.12f, 0.12f, 0.12f, 1}, 1);
        drawMesh(g.cameraSide, glm::mat4(1), 1, {0.22f, 0.22f, 0.22f, 1}, 1);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
    }
    glBindVertexArray(0);
    glUseProgram(0);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.msFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.fbo);
    // The blit resolves the samples into colour0. Rows come out bottom first, so callers flip v
    // when showing it.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return g.colour0;
}

}  // namespace quil
