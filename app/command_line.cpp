#include "app/command_line.h"

#include <cstdio>
#include <string>

#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace qxapp {

bool OpenCommandLineFile(TQuorvexVect& vect, const QStringList& args) {
  if (args.size() < 2) return true;
  const std::string path = args.at(1).toStdString();
  TQuorvexIO& io = vect.IO();
  if (io.LoadFromFileTIFF(path) > 0 || io.LoadFromFile(path)) return true;
  std::fprintf(stderr, "quillmark: cannot open %s\n", path.c_str());
  return false;
}

}  // namespace qxapp
