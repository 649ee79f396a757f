#pragma once
// Pages over a list of items: which slice is shown and where in the pages we are.
#include <string>
#include <utility>

#include "tui/style.h"

namespace ombrix::tui {

enum class PaginatorType { Arabic, Dots };

class Paginator {
 public:
  PaginatorType Type = PaginatorType::Dots;
  int Page = 0;
  int PerPage = 1;
  int TotalPages = 1;
  std::string ActiveDot = "•";
  std::string InactiveDot = "○";

  // Pages needed for items; at least one.
  void SetTotalPages(int items);
  int ItemsOnPage(int totalItems) const;
  // [start, end) of the current page within totalItems.
  std::pair<int, int> GetSliceBounds(int totalItems) const;
  void PrevPage();
  void NextPage();
  bool OnFirstPage() const { return Page == 0; }
  bool OnLastPage() const { return Page >= TotalPages - 1; }
  std::string View() const;
};

}  // namespace ombrix::tui
