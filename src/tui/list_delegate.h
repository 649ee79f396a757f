#pragma once
// How a list draws its rows and reacts to messages on their behalf.
#include <functional>
#include <string>
#include <vector>

#include "tui/binding.h"
#include "tui/list_item.h"
#include "tui/msg.h"
#include "tui/style.h"

namespace ombrix::tui {

class List;

class ItemDelegate {
 public:
  virtual ~ItemDelegate() = default;
  // index counts in the items shown (after filtering).
  virtual std::string Render(const List& list, int index, const Item& item) const = 0;
  virtual int Height() const = 0;   // lines of one row
  virtual int Spacing() const = 0;  // blank lines between rows
  // Called by the list with every message while the user browses (not while typing a filter).
  virtual Cmd Update(const Msg& msg, List& list) = 0;
  virtual std::vector<Binding> ShortHelp() const { return {}; }
  virtual std::vector<std::vector<Binding>> FullHelp() const { return {}; }
};

struct DefaultItemStyles {
  Style NormalTitle, NormalDesc;
  Style SelectedTitle, SelectedDesc;
  Style DimmedTitle, DimmedDesc;  // while the filter is being typed and still empty
  Style FilterMatch;              // added to matched characters
  static DefaultItemStyles Default();
};

// Rows of a title and a description (two lines, one blank line between rows).
class DefaultDelegate : public ItemDelegate {
 public:
  DefaultDelegate();

  bool ShowDescription = true;
  DefaultItemStyles Styles = DefaultItemStyles::Default();
  std::function<Cmd(const Msg&, List&)> UpdateFunc;
  std::function<std::vector<Binding>()> ShortHelpFunc;
  std::function<std::vector<std::vector<Binding>>()> FullHelpFunc;

  void SetHeight(int h) { height_ = h; }
  void SetSpacing(int s) { spacing_ = s; }

  std::string Render(const List& list, int index, const Item& item) const override;
  int Height() const override { return ShowDescription ? height_ : 1; }
  int Spacing() const override { return spacing_; }
  Cmd Update(const Msg& msg, List& list) override;
  std::vector<Binding> ShortHelp() const override;
  std::vector<std::vector<Binding>> FullHelp() const override;

 private:
  int height_ = 2;
  int spacing_ = 1;
};

// Renders the characters at the given positions with matched, the others with unmatched.
std::string StyleRunes(const std::string& text, const std::vector<int>& positions, const Style& matched,
                       const Style& unmatched);

}  // namespace ombrix::tui
