/*
 * Builds the menu bar's entries and runs them. AddItem appends to m_items, whose order gives the
 * ids, and connects each action's triggered signal to ClickItem, so every way of choosing an entry
 * ends in the one handler. The constructor also puts an event filter on the surrounding window.
 * That filter acts at two moments: on ShortcutOverride, before Qt matches shortcuts, and on
 * KeyPress, for keypad keys that no shortcut took.
 */
#include "console/main/SmartMenuXP.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// The keys a slider, list or text field moves or edits with.
bool IsControlKey(int key) {
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return true;
        default:
            return false;
    }
}

// A null widget, as when nothing has the focus, fails every cast and gives false.
bool IsSliderListOrTextField(const QWidget* widget) {
    return qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

QKeySequence ShortcutFromVirtualKey(LONG shiftMask, LONG keyCode) {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    // The virtual-key codes of letters and digits equal their ASCII codes, so an offset from 'A'
    // or '0' is enough. F1 to F12 are 112 to 123: code 116 with mask 2 gives F1 + 4, which is
    // Ctrl+F5.
    if (keyCode >= 'A' && keyCode <= 'Z') {
        key = Qt::Key_A + (keyCode - 'A');
    } else if (keyCode >= '0' && keyCode <= '9') {
        key = Qt::Key_0 + (keyCode - '0');
    } else if (keyCode >= 112 && keyCode <= 123) {
        key = Qt::Key_F1 + (keyCode - 112);
    } else {
        switch (keyCode) {
            case 8:
                key = Qt::Key_Backspace;
                break;
            case 13:
                key = Qt::Key_Return;
                break;
            case 32:
                key = Qt::Key_Space;
                break;
            case 35:
                key = Qt::Key_End;
                break;
            case 36:
                key = Qt::Key_Home;
                break;
            case 37:
                key = Qt::Key_Left;
                break;
            case 38:
                key = Qt::Key_Up;
                break;
            case 39:
                key = Qt::Key_Right;
                break;
            case 40:
                key = Qt::Key_Down;
                break;
            case 46:
                key = Qt::Key_Delete;
                break;
            case 107:
                key = Qt::Key_Plus;
                // The keypad modifier keeps this apart from the plus of the main keys. eventFilter
                // relies on it too, since it compares whole key combinations.
                modifiers |= Qt::KeypadModifier;
                break;
            case 109:
                key = Qt::Key_Minus;
                modifiers |= Qt::KeypadModifier;
                break;
            default:
                // An unknown code drops the modifier mask as well, so no sequence made of
                // modifiers alone can arise.
                return {};
        }
    }
    if (shiftMask & 1) modifiers |= Qt::ShiftModifier;
    if (shiftMask & 2) modifiers |= Qt::ControlModifier;
    if (shiftMask & 4) modifiers |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

SmartMenuXP::SmartMenuXP(QWidget* parent) : QMenuBar(parent) {
    setNativeMenuBar(false);
    // The filter goes on the window the parent belongs to now. eventFilter compares against the
    // bar's current window, so moving the bar to another window later would silence it.
    if (parent) parent->window()->installEventFilter(this);
}

bool SmartMenuXP::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window() || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Taking the override leaves the key to the focused control instead of a shortcut.
        const bool bare = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // The keypad modifier was masked out, so the keypad's arrows count as bare keys too. Left
        // on a focused slider stays with the slider, while Ctrl+Left can still match a shortcut.
        if (bare && IsControlKey(key->key()) && IsSliderListOrTextField(QApplication::focusWidget())) {
            key->accept();
            return true;
        }
        return false;
    }
    // Some window systems match shortcuts without the keypad modifier that they report with the
    // key, so a keypad shortcut never matches there; the key then reaches the window unused.
    if (!(key->modifiers() & Qt::KeypadModifier)) return false;
    // Holds key and modifiers together, so the match is exact: keypad plus with Ctrl does not run
    // an entry whose shortcut is keypad plus alone. The first matching entry in adding order wins.
    const QKeySequence pressed(key->keyCombination());
    for (const Item& item : m_items) {
        // Top-level menus have no action, hence the null test before the action is used.
        if (item.action && !item.action->isSeparator() && item.action->shortcut() == pressed) {
            item.action->trigger();
            return true;
        }
    }
    return false;
}

// The type held in `parent` decides the kind of entry, not its value: any SHORT makes a top-level
// menu, for which `kind`, the icon and the shortcut are ignored. A string must be the key of a
// menu added earlier.
HRESULT SmartMenuXP::AddItem(const Parent& parent, const std::string& key, LONG kind, const std::string& caption,
                             const QIcon& icon, LONG shiftMask, LONG keyCode, LONG, LONG, LONG, LONG* id) {
    Item item;
    item.key = key;
    if (std::holds_alternative<SHORT>(parent)) {
        item.menu = addMenu(QString::fromStdString(caption));
    } else {
        const std::string& parentKey = std::get<std::string>(parent);
        QMenu* menu = nullptr;
        // The loop runs to the end, so when several menus share a key the last one added receives
        // the entry.
        for (const Item& existing : m_items) {
            if (existing.menu && existing.key == parentKey) menu = existing.menu;
        }
        if (!menu) return E_INVALIDARG;
        if (kind == 3) {
            item.action = menu->addSeparator();
        } else {
            item.action = menu->addAction(icon, QString::fromStdString(caption));
            item.action->setShortcut(ShortcutFromVirtualKey(shiftMask, keyCode));
            item.action->setShortcutContext(Qt::WindowShortcut);
            // Taken before the push_back below, hence the + 1: with three entries held, the new
            // one gets id 4, the same number `id` reports at the end. Menus and separators use up
            // ids as well. Removing or reordering items would break the ids already captured by
            // the connected handlers.
            LONG itemId = static_cast<LONG>(m_items.size()) + 1;
            connect(item.action, &QAction::triggered, this, [this, itemId] { ClickItem(itemId); });
        }
    }
    m_items.push_back(item);
    if (id) *id = static_cast<LONG>(m_items.size());
    return S_OK;
}

std::string SmartMenuXP::Key(LONG id) const {
    // The range is checked before 1 is subtracted, so the cast never sees a negative number.
    if (id < 1 || id > Count()) return {};
    return m_items[static_cast<std::size_t>(id - 1)].key;
}

LONG SmartMenuXP::Value(const std::string&) const { return 0; }

void SmartMenuXP::SetFontName(const std::string& name) {
    // Works on a copy of the current font, so the size set before is kept; SetFontSize keeps the
    // family likewise.
    QFont f = font();
    f.setFamily(QString::fromStdString(name));
    setFont(f);
}

void SmartMenuXP::SetFontSize(int points) {
    QFont f = font();
    f.setPointSize(points);
    setFont(f);
}

void SmartMenuXP::ClickItem(LONG id) {
    // The id is passed on unchecked, and without a handler nothing happens.
    if (m_itemClick) m_itemClick(id);
}

QAction* SmartMenuXP::Action(LONG id) const {
    if (id < 1 || id > Count()) return nullptr;
    return m_items[static_cast<std::size_t>(id - 1)].action;
}
