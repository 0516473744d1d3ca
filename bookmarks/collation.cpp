#include "bookmarks/collation.h"

#include "bookmarks/exchange.h"

#include <QCollator>
#include <QCollatorSortKey>

#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Each name's sort key is made once, however often the sort compares it.
class Collation
{
public:
    // The C locale collates by code points alone, numbers not as numbers: a
    // program run with LANG unset collates as in English instead.
    explicit Collation(const QLocale& locale)
        : m_collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale)
    {
        m_collator.setNumericMode(true);
    }

    bool less(std::string_view a, std::string_view b) { return key(a).compare(key(b)) < 0; }

private:
    const QCollatorSortKey& key(std::string_view name)
    {
        auto it = m_keys.find(std::string(name));
        if (it == m_keys.end())
            it = m_keys
                     .emplace(std::string(name),
                              m_collator.sortKey(QString::fromStdString(exportText(name))))
                     .first;
        return it->second;
    }

    QCollator m_collator;
    std::unordered_map<std::string, QCollatorSortKey> m_keys;
};

} // namespace

NameOrder collatedOrder(const QLocale& locale)
{
    auto collation = std::make_shared<Collation>(locale);
    return [collation](std::string_view a, std::string_view b) { return collation->less(a, b); };
}
