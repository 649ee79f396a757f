#pragma once
// How the browser looks.
#include "tui/style.h"

namespace ombrix::tui::browser {

struct Styles {
  tui::Style View;          // around everything
  tui::Style ListTitle;     // "Resources"
  tui::Style SelectedTitle;
  tui::Style SelectedDesc;
  tui::Style Info;          // information status, loading text
  tui::Style Success;
  tui::Style Error;
};

const Styles& BrowserStyles();

}  // namespace ombrix::tui::browser
