/*
 * Turns a page number and page size into item ranges and a text indicator, counting a page size
 * below one as one.
 */
#include "tui/paginator.h"

#include <algorithm>

namespace ombrix::tui {

void Paginator::SetTotalPages(int items) {
  int per = std::max(1, PerPage);
  // Rounds up: 11 items at 5 per page give (11 + 4) / 5 = 3.
  TotalPages = std::max(1, (items + per - 1) / per);
}

int Paginator::ItemsOnPage(int totalItems) const {
  if (totalItems < 1) return 0;
  auto [start, end] = GetSliceBounds(totalItems);
  return end - start;
}

std::pair<int, int> Paginator::GetSliceBounds(int totalItems) const {
  int per = std::max(1, PerPage);
  // A page past the end gives an empty range: page 2 of 7 items at 5 per page is [7, 7).
  int start = std::clamp(Page * per, 0, std::max(0, totalItems));
  int end = std::min(start + per, totalItems);
  return {start, end};
}

void Paginator::PrevPage() {
  if (Page > 0) --Page;
}

void Paginator::NextPage() {
  if (!OnLastPage()) ++Page;
}

std::string Paginator::View() const {
  if (Type == PaginatorType::Arabic) {
    return std::to_string(Page + 1) + "/" + std::to_string(TotalPages);
  }
  std::string out;
  for (int i = 0; i < TotalPages; ++i) out += (i == Page) ? ActiveDot : InactiveDot;
  return out;
}

}  // namespace ombrix::tui
