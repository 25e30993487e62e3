/*
 * Builds tag readers for one TIFF directory. Locate reads the header at the stream's current
 * position and keeps that position as the base for offsets, along with the byte order and BigTIFF
 * flag, then reads the requested directory. The file factory opens and holds its own stream, while
 * the sub-directory factory shares the parent's file and settings.
 */
#include "io/tiff/tiff_tags_reader.h"

#include "io/tiff/tiff_reader.h"

bool TQXTIFTagsReader::Locate(qx::TQXStream& stream, int imageIndex) {
  const int64_t base = stream.Position();
  bool little = true, big = false;
  uint64_t first = 0;
  if (imageIndex < 0 || !ReadTIFFHeader(stream, base, little, big, first)) return false;
  fIFD.Stream = &stream;
  fIFD.StreamBase = base;
  fIFD.LittleEndian = little;
  fIFD.SetBigTIFF(big);
  return fIFD.ReadIFD(imageIndex, static_cast<int64_t>(first), fImageCount);
}

std::unique_ptr<TQXTIFTagsReader> TQXTIFTagsReader::CreateFromFile(const std::string& fileName, int imageIndex) {
  std::unique_ptr<TQXTIFTagsReader> r(new TQXTIFTagsReader());
  r->fFile = std::make_shared<qx::TQXFileStream>();
  if (!r->fFile->Open(fileName, qx::TQXFileMode::Read) || !r->Locate(*r->fFile, imageIndex)) return nullptr;
  return r;
}

std::unique_ptr<TQXTIFTagsReader> TQXTIFTagsReader::CreateFromStream(qx::TQXStream& stream, int imageIndex) {
  std::unique_ptr<TQXTIFTagsReader> r(new TQXTIFTagsReader());
  if (!r->Locate(stream, imageIndex)) return nullptr;
  return r;
}

std::unique_ptr<TQXTIFTagsReader> TQXTIFTagsReader::CreateFromIFD(const TQXTIFTagsReader& tagReader, uint16_t ifdTag) {
  std::unique_ptr<TQXTIFTagsReader> r(new TQXTIFTagsReader());
  r->fFile = tagReader.fFile;
  r->fIFD.Assign(tagReader.fIFD);
  // A missing tag reads as the default 0, so it fails the offset check and yields null.
  const int64_t offset = r->fIFD.ReadInteger(ifdTag, 0, 0);
  if (offset <= 0 || !r->fIFD.ReadSingleIFD(offset)) return nullptr;
  return r;
}
