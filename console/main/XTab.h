#pragma once
// The tab strip under the deck panels: captioned pages, one in front at a time.
// User-interface thread only.
#include <QTabWidget>
#include <string>

class XTab : public QTabWidget {
  public:
    explicit XTab(QWidget* parent = nullptr) : QTabWidget(parent) {}

    // Adds an empty page under `caption` and returns it for its controls.
    QWidget* AddPage(const std::string& caption) {
        auto* page = new QWidget(this);
        addTab(page, QString::fromStdString(caption));
        return page;
    }
};
