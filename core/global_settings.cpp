/*
 * Builds the process-wide settings with unit names in ordinal order, returning one instance
 * created on first call.
 */
#include "global_settings.h"

TQXQuorvexGlobalSettings::TQXQuorvexGlobalSettings()
    : MeasureUnits{u"pixels", u"inches", u"km",   u"m",     u"cm",   u"mm",
                   u"microns", u"nanometers", u"feet", u"yards", u"miles"} {}

TQXQuorvexGlobalSettings& QXGlobalSettings() {
  static TQXQuorvexGlobalSettings settings;
  return settings;
}
