/*
 * Keeps the theme table and finds a record by its kind.
 */
#include "ui/Themes.h"

#include "config/Config.h"
#include "ui/DefaultTheme.h"
#include "ui/OcLikeTheme.h"
#include "ui/Presentation.h"

static const UiTheme kThemes[] = {
    {THEME_DEFAULT, "default", &kDefaultLandscapePresentation, &kDefaultPortraitPresentation, DefaultThemeFitPixels, DefaultThemeFitDensity},
    {THEME_OC_LIKE, "oc-like", &kOcLikeLandscapePresentation, &kOcLikePortraitPresentation, OcLikeThemeFitPixels, OcLikeThemeFitDensity},
};

const UiTheme *UiThemeFor(UINT32 Kind) {
  for (const UiTheme &Theme : kThemes) {
    if (Theme.Kind == Kind) {
      return &Theme;
    }
  }
  // Relies on the default theme being the first record, so further themes have to be added after
  // it.
  return &kThemes[0];
}
