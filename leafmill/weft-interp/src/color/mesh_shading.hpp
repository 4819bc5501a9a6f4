#pragma once
// Mesh shadings: free-form and lattice triangle meshes and Coons and tensor patch meshes, read
// from their bit-packed data, and the patches a device paints for them.
#include <atomic>
#include <cstdint>
#include <vector>

#include "geometry/patch.hpp"
#include "objects/object_source.hpp"
#include "paint/paint.hpp"

namespace weft {

struct Shading;

// Pieces one mesh may hold, and patches it may become once colours through a function are
// followed: data past them is not read, pieces past them are not split.
inline constexpr std::size_t kMaxMeshPieces = std::size_t{1} << 18;
// Colour components a mesh vertex may carry.
inline constexpr std::size_t kMaxMeshComponents = 32;
// Times a piece is split into quarters to follow the colours of a function.
inline constexpr int kMaxMeshSplits = 6;

// Values at a mesh vertex: its colour as RGB, or the function's input in the first of three.
using MeshValue = std::array<float, 3>;

// One triangle or patch of a mesh in shading space, as a tensor patch with a value per corner
// (in corner order).
struct MeshPiece {
    PatchPoints points;
    std::array<MeshValue, 4> values;
};

// The pieces of a mesh shading (types 4 to 7) whose colour space and function `shading`
// already holds; nothing when its entries are malformed. Data that ends inside a piece ends the
// mesh there.
std::optional<std::vector<MeshPiece>> read_mesh(const ObjectRef& shading_stream, const Shading& shading, std::uint64_t decode_limit);

// The patches to paint for a mesh; `to_device` (shading space to device pixels) sets how finely
// colours that come through a function are followed. Stops early when `cancel` is set.
std::vector<MeshPatch> mesh_patches(const Shading& shading, const Matrix& to_device, const std::atomic<bool>* cancel);

}  // namespace weft
