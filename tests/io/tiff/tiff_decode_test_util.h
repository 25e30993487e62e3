// Builds one-page TIFFs of any layout in memory and reads them back through
// the reader and the block decoder, for the decoder's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_io.h"
#include "io/tiff/tiff_reader.h"
#include "bitmap/bitmap.h"

namespace qxtest {

// A little-endian page: the geometry, the strips (or tiles) and any further
// tags. Values of other tags are written as given (SHORT, LONG or bytes).
struct TPage {
  int Width = 1, Height = 1, Bits = 8, Samples = 1, Photometric = 1, Compression = 1;
  int RowsPerStrip = 0;               // 0: one strip
  int TileWidth = 0, TileLength = 0;  // tiles instead of strips when set
  std::vector<std::vector<uint8_t>> Blocks;
  struct Tag {
    uint16_t Code, Type;
    std::vector<uint32_t> Values;  // SHORT/LONG values
    std::vector<uint8_t> Bytes;    // ASCII/UNDEFINED/BYTE bytes (when Values is empty)
  };
  std::vector<Tag> Tags;
  TPage& Add(uint16_t code, uint16_t type, std::vector<uint32_t> v) {
    Tags.push_back({code, type, std::move(v), {}});
    return *this;
  }
  TPage& AddBytes(uint16_t code, uint16_t type, std::vector<uint8_t> b) {
    Tags.push_back({code, type, {}, std::move(b)});
    return *this;
  }
};

inline std::vector<uint8_t> BuildTiff(const TPage& p) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto pad = [&] {
    if (f.size() & 1) f.push_back(0);
  };
  std::vector<uint32_t> offs, counts;
  for (const auto& b : p.Blocks) {
    pad();
    offs.push_back(static_cast<uint32_t>(f.size()));
    counts.push_back(static_cast<uint32_t>(b.size()));
    f.insert(f.end(), b.begin(), b.end());
  }
  std::vector<TPage::Tag> tags = {
      {256, 4, {uint32_t(p.Width)}, {}},
      {257, 4, {uint32_t(p.Height)}, {}},
      {258, 3, std::vector<uint32_t>(size_t(p.Samples), uint32_t(p.Bits)), {}},
      {259, 3, {uint32_t(p.Compression)}, {}},
      {262, 3, {uint32_t(p.Photometric)}, {}},
      {277, 3, {uint32_t(p.Samples)}, {}},
  };
  if (p.TileWidth > 0) {
    tags.push_back({322, 4, {uint32_t(p.TileWidth)}, {}});
    tags.push_back({323, 4, {uint32_t(p.TileLength)}, {}});
    tags.push_back({324, 4, offs, {}});
    tags.push_back({325, 4, counts, {}});
  } else {
    tags.push_back({273, 4, offs, {}});
    tags.push_back({278, 4, {uint32_t(p.RowsPerStrip > 0 ? p.RowsPerStrip : p.Height)}, {}});
    tags.push_back({279, 4, counts, {}});
  }
  for (const auto& t : p.Tags) {
    bool replaced = false;
    for (auto& u : tags)
      if (u.Code == t.Code) {
        u = t;
        replaced = true;
      }
    if (!replaced) tags.push_back(t);
  }
  std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.Code < b.Code; });
  // Out-of-line values first, then the directory.
  std::vector<std::vector<uint8_t>> raw(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const auto& t = tags[i];
    if (t.Values.empty()) {
      raw[i] = t.Bytes;
    } else {
      for (uint32_t v : t.Values) {
        raw[i].push_back(uint8_t(v));
        raw[i].push_back(uint8_t(v >> 8));
        if (t.Type == 4) {
          raw[i].push_back(uint8_t(v >> 16));
          raw[i].push_back(uint8_t(v >> 24));
        }
      }
    }
  }
  std::vector<uint32_t> value(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    if (raw[i].size() <= 4) {
      uint8_t b[4] = {};
      if (!raw[i].empty()) std::memcpy(b, raw[i].data(), raw[i].size());
      value[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    } else {
      pad();
      value[i] = static_cast<uint32_t>(f.size());
      f.insert(f.end(), raw[i].begin(), raw[i].end());
    }
  }
  pad();
  const uint32_t ifd = static_cast<uint32_t>(f.size());
  qx::StoreLE32(f.data() + 4, ifd);
  auto put16 = [&](uint16_t v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(uint16_t(v));
    put16(uint16_t(v >> 16));
  };
  put16(static_cast<uint16_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const auto& t = tags[i];
    put16(t.Code);
    put16(t.Type);
    const uint32_t count = t.Values.empty() ? uint32_t(t.Bytes.size()) : uint32_t(t.Values.size());
    put32(count);
    put32(value[i]);
  }
  put32(0);
  return f;
}

struct TDecoded {
  bool Ok = false;
  bool Damaged = false;  // decoded only in part: pixels kept, not a success
  std::string Reason;    // why the read failed, or what is damaged
  TQXBitmap Bitmap;
  std::unique_ptr<TQXBitmap> Alpha;
  TIOParams Params;
  std::vector<int> Progress;
};

inline std::unique_ptr<TDecoded> DecodeTiff(const std::vector<uint8_t>& bytes, bool native = false) {
  auto d = std::make_unique<TDecoded>();
  d->Params.NativePixelFormat = native;
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  std::atomic<bool> aborting{false};
  TQXFailureReason why;
  std::atomic<bool> damaged{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Reason = &why;
  pr.Damage = &damaged;
  TDecoded* raw = d.get();
  pr.fOnProgress = [raw](void*, int per) { raw->Progress.push_back(per); };
  int numi = 0;
  ReadTIFFStream(&d->Bitmap, s, numi, d->Params, pr, &d->Alpha);
  d->Ok = !aborting.load();
  d->Damaged = damaged.load();
  d->Reason = why.Get();
  // Every way a read can fail, or find the page damaged, says why; a whole
  // success says nothing.
  EXPECT_EQ(d->Ok && !d->Damaged, d->Reason.empty()) << d->Reason;
  return d;
}

// A w x h baseline JPEG of a gentle gradient (green = 4 y), for JPEG blocks.
inline std::vector<uint8_t> JpegOf(int w, int h) {
  TQXBitmap b(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_qx24RGB(x, y, TRGB{uint8_t(x * 4), uint8_t(y * 4), 90});
  TIOParams p;
  std::atomic<bool> abort{false};
  TProgressRec pr;
  pr.Aborting = &abort;
  qx::TQXMemoryStream s;
  EXPECT_TRUE(WriteJpegStream(s, b, p, pr));
  return s.Bytes();
}

}  // namespace qxtest
