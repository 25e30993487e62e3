/*
 * Checks that the global settings object is one shared instance with the expected defaults, and
 * that the reported system memory is above zero, with available memory at most physical.
 */
#include <gtest/gtest.h>

#include "core/global_settings.h"
#include "core/sysmem.h"

TEST(GlobalSettings, DefaultsAndSingleInstance) {
  auto& s = QXGlobalSettings();
  // Two calls must return the same address.
  EXPECT_EQ(&s, &QXGlobalSettings());
  EXPECT_EQ(s.ObjectsTIFFTag, 40101);
  EXPECT_EQ(s.DefaultDPIX, 300);
  EXPECT_EQ(s.DefaultDPIY, 300);
  EXPECT_FALSE(s.UseRelativeStreams);
  EXPECT_EQ(s.DefaultJPEGQuality, 80);
  EXPECT_EQ(s.ThumbnailSize, 250);
  EXPECT_TRUE(s.UseGDIPlus);
  ASSERT_EQ(s.MeasureUnits.size(), 11u);
  EXPECT_EQ(s.MeasureUnits[0], u"pixels");
  EXPECT_EQ(s.MeasureUnits[10], u"miles");
}

TEST(SystemMemory, AvailableIsPositiveAndNotAbovePhysical) {
  uint64_t phys = qx::PhysicalMemory();
  uint64_t avail = qx::AvailableMemory();
  EXPECT_GT(phys, 0u);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, phys);
}
