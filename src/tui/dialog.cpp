/*
 * Draws a question, an optional text input and two buttons as one centred block, and keeps which
 * button is selected. Messages come in through Update, which changes the selection and passes them
 * on to the input; View builds the picture anew from the current state. The owner calls Focus
 * before typing can reach the input and SetSize when the area changes. When Submitted reports
 * Enter, it reads OkSelected and Input for the answer.
 */
#include "tui/dialog.h"

#include "tui/key.h"
#include "tui/layout.h"

namespace ombrix::tui {
namespace {

constexpr int kPromptWidth = 50;

}  // namespace

// Update tests the key types directly and does not read these bindings, so a change of keys has to
// be made in both places.
DialogKeyMap DialogKeys() {
  return {Binding({"left"}, "←", "move left"), Binding({"right"}, "→", "move right")};
}

Dialog Dialog::New(std::string prompt, std::string placeholder, std::string value, std::string yes, std::string no,
                   int width, int height, bool showInput) {
  Dialog d;
  d.showInput_ = showInput;
  d.input_.Placeholder = std::move(placeholder);
  d.input_.SetValue(value);
  // The no button starts selected, so pressing Enter at once does not agree to anything.
  d.okSelected_ = false;
  d.width_ = width;
  d.height_ = height;
  d.yes_ = std::move(yes);
  d.no_ = std::move(no);
  d.Prompt = std::move(prompt);
  d.ButtonStyle = tui::Style()
                      .Foreground(AdaptiveColor{"#020817", "#F8FAFC"})
                      .Background(AdaptiveColor{"#FFFFFF", "#1D1E20"})
                      .Padding(0, 3)
                      .Margin(1, 1, 0, 1);
  // Derived from ButtonStyle, so padding and margins are the same and the buttons keep their
  // places when the selection moves.
  d.ActiveButtonStyle = d.ButtonStyle.Foreground(AdaptiveColor{"#F8FAFC", "#0F172A"})
                            .Background(AdaptiveColor{"#0F172A", "#F8FAFC"})
                            .Underline(true);
  return d;
}

Cmd Dialog::Update(const Msg& msg) {
  if (const auto* k = msg.As<KeyMsg>()) {
    if (k->Type == KeyType::Left || k->Type == KeyType::Right) okSelected_ = !okSelected_;
  }
  // Arrows are passed on too: with text in a focused input, one press swaps the buttons and also
  // moves the cursor.
  return input_.Update(msg);
}

bool Dialog::Submitted(const Msg& msg) {
  const auto* k = msg.As<KeyMsg>();
  return k && k->Type == KeyType::Enter;
}

void Dialog::Reset() { input_.Reset(); }

std::string Dialog::View() const {
  std::string yes = (okSelected_ ? ActiveButtonStyle : ButtonStyle).Render(yes_);
  std::string no = (okSelected_ ? ButtonStyle : ActiveButtonStyle).Render(no_);
  std::string buttons = JoinHorizontal(Position::Center, {yes, no});
  std::string question = TextStyle.Width(kPromptWidth).Align(Position::Center).Render(Prompt);
  std::vector<std::string> blocks{question};
  if (showInput_) blocks.push_back(input_.View());
  blocks.push_back(buttons);
  std::string ui = JoinVertical(Position::Center, blocks);
  return Place(width_, height_, Position::Center, Position::Center, ui);
}

Cmd Dialog::Init() const {
  if (!showInput_) return {};
  return Blink;
}

// A hidden input never gets the focus, and the empty command tells the caller there is nothing to
// run.
Cmd Dialog::Focus() { return showInput_ ? input_.Focus() : Cmd(); }

void Dialog::Blur() {
  if (showInput_) input_.Blur();
}

std::string Dialog::Input() const { return showInput_ ? input_.Value() : std::string(); }

// Stores the text even when the input is hidden, though Input() goes on returning an empty string
// then.
void Dialog::SetInput(const std::string& text) { input_.SetValue(text); }

void Dialog::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

}  // namespace ombrix::tui
