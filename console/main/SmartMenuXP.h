#pragma once
// The main window's menu bar: top-level menus and their entries added by key, each entry with a
// caption ("&" marks the access letter), an icon and a shortcut given as a modifier mask
// (1 Shift, 2 Ctrl, 4 Alt) and a Windows virtual-key code. Choosing an entry, with the mouse,
// its access letter or its shortcut, raises ItemClick with the entry's id. A shortcut works
// anywhere in the window, except that a key a focused slider, list or text field moves or edits
// with, pressed without a modifier, goes to that control. User-interface thread only.
#include <QIcon>
#include <QMenuBar>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class QAction;
class QMenu;

class SmartMenuXP : public QMenuBar {
  public:
    // The parent of an entry: 0 for a top-level menu, else the key of the menu that holds it.
    using Parent = std::variant<SHORT, std::string>;

    explicit SmartMenuXP(QWidget* parent = nullptr);

    // Adds an entry; kind 3 is a separator. The three further values mean nothing here. Its
    // id comes back in `id` when asked for. E_INVALIDARG for a parent that names no top-level
    // menu (nothing is added).
    HRESULT AddItem(const Parent& parent, const std::string& key, LONG kind, const std::string& caption,
                    const QIcon& icon, LONG shiftMask, LONG keyCode, LONG extra1 = 0, LONG extra2 = -1,
                    LONG extra3 = -1, LONG* id = nullptr);
    // The key of the entry `id`; "" for an id it does not hold.
    std::string Key(LONG id) const;
    // The value held for `key`: no entry holds one, so every key answers 0.
    LONG Value(const std::string& key) const;
    LONG Count() const { return static_cast<LONG>(m_items.size()); }

    void SetFontName(const std::string& name);
    void SetFontSize(int points);

    void SetItemClickHandler(std::function<void(LONG ItemId)> handler) { m_itemClick = std::move(handler); }
    // Raises ItemClick for `id` as choosing the entry does.
    void ClickItem(LONG id);
    // The action of entry `id` (null for a top-level menu or an unknown id), for inspection.
    QAction* Action(LONG id) const;

  protected:
    // Watches the window's keys: hands the controls their own keys, and runs a keypad shortcut
    // that the window system's matching missed.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Item {
        std::string key;
        QMenu* menu = nullptr;      // top-level menus
        QAction* action = nullptr;  // entries and separators
    };

    std::vector<Item> m_items;  // id i + 1 is m_items[i]
    std::function<void(LONG)> m_itemClick;
};

// The key sequence of a modifier mask and a Windows virtual-key code; empty for key code 0 or
// a code with no key here.
QKeySequence ShortcutFromVirtualKey(LONG shiftMask, LONG keyCode);
