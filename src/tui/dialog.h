#pragma once
// A centred question with two buttons and, optionally, a one-line text input between
// them. The dialog never closes itself: its owner acts on Submitted.
#include <string>

#include "tui/binding.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "tui/text_input.h"

namespace ombrix::tui {

struct DialogKeyMap {
  Binding Left;   // "left", help "←" "move left"
  Binding Right;  // "right", help "→" "move right"
};
DialogKeyMap DialogKeys();

class Dialog {
 public:
  static Dialog New(std::string prompt, std::string placeholder, std::string value, std::string yes, std::string no,
                    int width, int height, bool showInput);

  // Either arrow key swaps the selection; every message also goes to the text input.
  Cmd Update(const Msg& msg);
  // The message is a press of Enter.
  static bool Submitted(const Msg& msg);
  bool OkSelected() const { return okSelected_; }
  // Empties the input and puts its cursor at the start; the selection stays.
  void Reset();
  std::string View() const;
  // The input's cursor blink when the input is shown.
  Cmd Init() const;
  Cmd Focus();
  void Blur();
  // The input's value when the input is shown, else empty.
  std::string Input() const;
  void SetInput(const std::string& text);
  void SetSize(int width, int height);

  tui::Style TextStyle;
  tui::Style ActiveButtonStyle;
  tui::Style ButtonStyle;
  std::string Prompt;

 private:
  bool showInput_ = false;
  TextInput input_;
  bool okSelected_ = false;
  int width_ = 0, height_ = 0;
  std::string yes_, no_;
};

}  // namespace ombrix::tui
