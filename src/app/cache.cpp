// Local store: to be written.
#include "cache.hpp"

namespace cache {
void init() {}
}  // namespace cache
