// One trace of the benchmark region as a whole process, for the paired
// timing against the peer (bench/vect/trace_peer.sh): builds the page,
// fills the region from its centre, traces its outline, prints the number
// of outline points.
#include <cstdio>
#include <cstdlib>

#include "bench/vect/trace_region_shape.h"
#include "view/pixel_mask.h"

int main(int argc, char** argv) {
  const int w = argc > 1 ? std::atoi(argv[1]) : 4000, h = argc > 2 ? std::atoi(argv[2]) : 3000;
  TQXBitmap img;
  QXBenchRegionImage(img, w, h);
  TQXMask region;
  QXSeedFill(img, w / 2, h / 2, 0, region);
  const auto outline = QXTraceRegionOutline(region, false);
  std::printf("%zu\n", outline.size());
  return 0;
}
