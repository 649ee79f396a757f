/*
 * Builds the browser's set of styles once, on the first call to BrowserStyles, and hands the same
 * constant set to every caller after that.
 */
#include "tui/browser/styles.h"

#include "tui/border.h"

namespace ombrix::tui::browser {

const Styles& BrowserStyles() {
  static const Styles s = [] {
    Styles s;
    s.View = tui::Style().Padding(1, 2);
    s.ListTitle = tui::Style().Foreground("#FFFDF5").Background("#3C6FFF").Padding(0, 1);
    s.SelectedTitle = tui::Style()
                          .Border(tui::NormalBorder(), false, false, false, true)
                          .BorderForeground("#3C6FFF")
                          .Foreground("#3C6FFF")
                          .Padding(0, 0, 0, 1);
    // Foreground returns a changed copy, so the description keeps the title's border and padding
    // and differs only in its text colour.
    s.SelectedDesc = s.SelectedTitle.Foreground("#586db4");
    s.Info = tui::Style().Foreground(tui::AdaptiveColor{"#555555", "#AAAAAA"});
    s.Success = tui::Style().Foreground("#04B575");
    s.Error = tui::Style().Foreground("#DD1111");
    return s;
  }();
  return s;
}

}  // namespace ombrix::tui::browser
