// Test-only: imports DXF drawings onto a vector layer over a 1001 x 1001
// image, one after the other, and prints for each "ok COUNT" or "refused",
// COUNT being the objects the import added. File names one a line on
// standard input. The real-drawings test checks the counts against the
// reader's.
#include <iostream>
#include <string>

#include "bitmap/bitmap.h"
#include "vect/quorvex_vect.h"

int main() {
  TQuorvexVect v;
  v.GetQXBitmap()->Allocate(1001, 1001, qx24RGB);
  std::string f;
  while (std::getline(std::cin, f)) {
    if (f.empty()) continue;
    v.RemoveAllObjects();
    if (v.ImportDXF(f))
      std::cout << "ok " << v.GetObjectsCount() << "\n";
    else
      std::cout << "refused\n";
  }
  return 0;
}
