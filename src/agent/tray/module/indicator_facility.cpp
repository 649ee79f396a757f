// The desktop's tray over GTK and AppIndicator, built as the tray module: only an agent that
// shows a tray maps these libraries.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "agent/tray/icons.h"
#include "agent/tray/module/entry.h"

namespace ombrix::agent::tray {
namespace {

constexpr auto kCategory = APP_INDICATOR_CATEGORY_APPLICATION_STATUS;

// GTK is touched only on the thread that opened it; changes from other threads are queued
// onto its loop in the order made.
class IndicatorFacility : public Facility, public std::enable_shared_from_this<IndicatorFacility> {
 public:
  explicit IndicatorFacility(std::string iconDir) : iconDir_(std::move(iconDir)) {}

  void Run(std::function<void()> ready, std::function<void(ItemId)> clicked) override {
    if (quit_) return;
    clicked_ = std::move(clicked);
    indicator_ = iconDir_.empty() ? app_indicator_new("ombrix", iconName(Icon::Normal), kCategory)
                                  : app_indicator_new_with_path("ombrix", iconName(Icon::Normal), kCategory,
                                                                iconDir_.c_str());
    menu_ = gtk_menu_new();
    // On this thread and before the loop runs, `ready` builds the menu at once; with the menu
    // set the item goes on the bus when the loop starts, whole.
    if (ready) ready();
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (!quit_) gtk_main();
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  void Quit() override {
    quit_ = true;
    // Always through the loop: a quit before it runs is seen by Run instead.
    queue([] { gtk_main_quit(); });
  }

  void SetIcon(Icon icon) override {
    post([this, icon] { app_indicator_set_icon_full(indicator_, iconName(icon), "Ombrix"); });
  }
  void SetTooltip(const std::string& text) override {
    post([this, text] { app_indicator_set_title(indicator_, text.c_str()); });
  }

  ItemId AddItem(const ItemSpec& spec) override {
    ItemId id = nextId_++;
    post([this, id, spec] { create(id, spec); });
    return id;
  }
  void AddSeparator() override {
    post([this] {
      GtkWidget* sep = gtk_separator_menu_item_new();
      gtk_widget_show(sep);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), sep);
    });
  }
  void SetTitle(ItemId id, const std::string& title) override {
    onItem(id, [title](Item& it) { gtk_menu_item_set_label(GTK_MENU_ITEM(it.widget), title.c_str()); });
  }
  void SetVisible(ItemId id, bool visible) override {
    onItem(id, [visible](Item& it) { gtk_widget_set_visible(it.widget, visible); });
  }
  void SetEnabled(ItemId id, bool enabled) override {
    onItem(id, [enabled](Item& it) { gtk_widget_set_sensitive(it.widget, enabled); });
  }
  void SetChecked(ItemId id, bool checked) override {
    onItem(id, [checked](Item& it) {
      it.checked = checked;
      applyCheck(it);
    });
  }

 private:
  struct Item {
    GtkWidget* widget = nullptr;
    GtkWidget* submenu = nullptr;
    gulong handler = 0;
    bool checkable = false;
    bool checked = false;
  };
  struct Activation {
    IndicatorFacility* self;
    ItemId id;
  };

  static void applyCheck(Item& it) {
    if (!it.checkable) return;
    // Setting the state activates the item; that must not read as a click.
    g_signal_handler_block(it.widget, it.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it.widget), it.checked);
    g_signal_handler_unblock(it.widget, it.handler);
  }

  static void activated(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    auto found = a->self->items_.find(a->id);
    if (found == a->self->items_.end()) return;
    // GTK toggled the mark on the click; the menu logic decides what it shows.
    applyCheck(found->second);
    if (a->self->clicked_) a->self->clicked_(a->id);
  }

  void create(ItemId id, const ItemSpec& spec) {
    Item it;
    it.checkable = spec.checkable;
    it.checked = spec.checked;
    it.widget = spec.checkable ? gtk_check_menu_item_new_with_label(spec.title.c_str())
                               : gtk_menu_item_new_with_label(spec.title.c_str());
    if (!spec.tooltip.empty()) gtk_widget_set_tooltip_text(it.widget, spec.tooltip.c_str());
    gtk_widget_set_sensitive(it.widget, spec.enabled);
    it.handler = g_signal_connect_data(it.widget, "activate", G_CALLBACK(activated), new Activation{this, id},
                                       [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                                       GConnectFlags(0));
    GtkWidget* shell = menu_;
    if (spec.parent) {
      auto parent = items_.find(*spec.parent);
      if (parent != items_.end()) {
        if (!parent->second.submenu) {
          parent->second.submenu = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent->second.widget), parent->second.submenu);
        }
        shell = parent->second.submenu;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), it.widget);
    gtk_widget_set_visible(it.widget, spec.visible);
    items_[id] = it;
    applyCheck(items_[id]);
  }

  void onItem(ItemId id, std::function<void(Item&)> change) {
    post([this, id, change = std::move(change)] {
      auto found = items_.find(id);
      if (found != items_.end()) change(found->second);
    });
  }

  // On the facility's thread a change is made at once; from elsewhere it is queued.
  void post(std::function<void()> fn) {
    if (std::this_thread::get_id() == owner_) {
      fn();
    } else {
      queue(std::move(fn));
    }
  }
  // Keeps the facility alive until the change has run.
  void queue(std::function<void()> fn) {
    auto* job = new std::pair<std::shared_ptr<IndicatorFacility>, std::function<void()>>(shared_from_this(),
                                                                                          std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          static_cast<decltype(job)>(data)->second();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<decltype(job)>(data); });
  }

  std::string iconDir_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<bool> quit_{false};
  std::atomic<ItemId> nextId_{1};
  std::function<void(ItemId)> clicked_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<ItemId, Item> items_;  // GTK thread only
};

}  // namespace
}  // namespace ombrix::agent::tray

ombrix::Result<std::shared_ptr<ombrix::agent::tray::Facility>> ombrix_tray_open(const std::string& iconDir) {
  using namespace ombrix;
  using namespace ombrix::agent::tray;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = std::string("no D-Bus session bus: ") + (err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return fail(text);
  }
  g_object_unref(bus);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return std::shared_ptr<Facility>(std::make_shared<IndicatorFacility>(iconDir));
}
