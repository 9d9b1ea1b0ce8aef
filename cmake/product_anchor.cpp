// The shared library is assembled from the folder libraries; this translation unit only gives
// the target a source of its own so that it links before the plug-in folder exists.
namespace {
[[maybe_unused]] constexpr int kAnchor = 0;
}
