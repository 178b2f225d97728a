#pragma once
// The page a feature's tab shows until that feature is built in, and the base
// of the stand-ins: a feature that answers to the shell like a built one but
// says it is a stand-in.
#include "ui/common/feature.h"
#include "ui/common/tab_description.h"

#include <QVBoxLayout>
#include <QWidget>

namespace tidyfold::seams {

inline void build_placeholder_page(QWidget *page, const QString &title)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(_make_tab_description(title + QStringLiteral(" is not available in this build yet.")));
    layout->addStretch(1);
}

class StandIn : public Feature {
public:
    explicit StandIn(FeatureContext context) : m_context(std::move(context)) {}
    bool is_stand_in() const override { return true; }
    void build_tab(QWidget *page) override { build_placeholder_page(page, tab_title()); }

    // How often the shell reached this stand-in (tests read them).
    int resets = 0;
    int delete_refreshes = 0;

protected:
    FeatureContext m_context;
};

}  // namespace tidyfold::seams
