#pragma once

#include "platform/ui/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

// One row of a settings-like table: title, icon, the screen it opens and an action.
class KQProfileCommonItem {
public:
    virtual ~KQProfileCommonItem() = default;

    // A new item of the class with the icon and the title.
    template <class Item = KQProfileCommonItem>
    static std::shared_ptr<Item> itemWithTitle(const std::string& title, const std::string& icon) {
        auto item = std::make_shared<Item>();
        item->setIcon(icon);
        item->setTitle(title);
        return item;
    }

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::string& icon() const { return m_icon; }
    void setIcon(std::string icon) { m_icon = std::move(icon); }
    // The class name of the screen the row opens, if any.
    const std::string& destVcClass() const { return m_destVcClass; }
    void setDestVcClass(std::string name) { m_destVcClass = std::move(name); }
    const std::function<void()>& operation() const { return m_operation; }
    void setOperation(std::function<void()> operation) { m_operation = std::move(operation); }

private:
    std::string m_title;
    std::string m_icon;
    std::string m_destVcClass;
    std::function<void()> m_operation;
};

// The cell of such a row; subclasses show the item.
class KQProfileCommonCell : public ui::TableViewCell {
public:
    using ui::TableViewCell::TableViewCell;

    const std::shared_ptr<KQProfileCommonItem>& item() const { return m_item; }
    virtual void setItem(std::shared_ptr<KQProfileCommonItem> item) { m_item = std::move(item); }

private:
    std::shared_ptr<KQProfileCommonItem> m_item;
};
