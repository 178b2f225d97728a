#pragma once
// A German locale (decimal comma) for the whole process while a GermanLocale
// lives: the C library's numbers (LC_NUMERIC, what printf reads) and Qt's
// default QLocale. The C locale is compiled with localedef into a temporary
// folder named by LOCPATH, so no system locale needs to be generated.
#include <QLocale>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <string>

namespace tidyfold::testing {

class GermanLocale {
public:
    GermanLocale()
    {
        m_saved_numeric = std::setlocale(LC_NUMERIC, nullptr);
        if (const char *path = std::getenv("LOCPATH"))
            m_saved_locpath = path;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (!m_dir.isValid())
            return;
        const QString target = m_dir.path() + QStringLiteral("/de_DE.UTF-8");
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"), target});
        if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit)
            return;
        ::setenv("LOCPATH", m_dir.path().toLocal8Bit().constData(), 1);
        m_active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale()
    {
        std::setlocale(LC_NUMERIC, m_saved_numeric.c_str());
        if (m_saved_locpath.empty())
            ::unsetenv("LOCPATH");
        else
            ::setenv("LOCPATH", m_saved_locpath.c_str(), 1);
        QLocale::setDefault(m_saved_qlocale);
    }
    GermanLocale(const GermanLocale &) = delete;
    GermanLocale &operator=(const GermanLocale &) = delete;

    // Whether the C library now writes numbers with a decimal comma.
    bool active() const { return m_active; }

private:
    QTemporaryDir m_dir;
    QLocale m_saved_qlocale;
    std::string m_saved_numeric;
    std::string m_saved_locpath;
    bool m_active = false;
};

}  // namespace tidyfold::testing
