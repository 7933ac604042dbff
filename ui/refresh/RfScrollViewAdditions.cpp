/*
 * Attaches a header, a footer and a reload block to a scroll view through its associated store,
 * which maps a key's address to a value. Header and footer are recorded as weak pointers and live
 * as long as the view tree holds them. The reload block is stored together with the number of one
 * observer, which looks the block up after each reload and passes it the total count. The older
 * names simply forward to the newer functions.
 */
#include "ui/refresh/RfScrollViewAdditions.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"
#include "ui/refresh/RfRefreshFooter.h"
#include "ui/refresh/RfRefreshHeader.h"

#include <any>

namespace {

// Private keys of the scroll view's associated store.
char s_headerKey;
// As with the other keys, only the address identifies the entry; the value is never read.
char s_footerKey;
char s_reloadBlockKey;

// The value kept under s_reloadBlockKey. An observer of 0 means that none has been registered yet.
struct ReloadHook {
    RfReloadDataBlock block;
    uint64_t observer { 0 }; // the scroll view's reload observer that runs the block
};

template <class Component>
std::shared_ptr<Component> recorded(const ui::ScrollView& scrollView, const void* key) {
    const std::any* value = scrollView.findAssociated(key);
    if (!value) {
        return nullptr;
    }
    // The pointer form of any_cast yields null on another type instead of throwing. The type must
    // match exactly, so the record is always written as a weak pointer to the same Component that
    // is read here.
    const auto* weak = std::any_cast<std::weak_ptr<Component>>(value);
    return weak ? weak->lock() : nullptr;
}

// Puts a new component in the place of the recorded one: the old one leaves the view
// tree (which ends its observation), the new one is inserted by `insert`.
template <class Component, class Insert>
void replace(ui::ScrollView& scrollView, const void* key, std::shared_ptr<Component> component, Insert insert) {
    auto current = recorded<Component>(scrollView, key);
    // Also true when both are null, so clearing a place that holds nothing returns here.
    if (current == component) {
        return;
    }
    if (current) {
        current->removeFromSuperview();
    }
    if (component) {
        insert(component);
        // The view tree owns the component from the insertion on; the record must stay weak, or
        // the scroll view would keep a removed component alive.
        scrollView.associated(key) = std::weak_ptr<Component>(component);
    } else {
        scrollView.removeAssociated(key);
    }
}

} // namespace

void setRf_header(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshHeader> header) {
    replace(scrollView, &s_headerKey, std::move(header),
            [&](const std::shared_ptr<RfRefreshHeader>& h) { scrollView.insertSubview(h, 0); });
}

std::shared_ptr<RfRefreshHeader> rf_header(const ui::ScrollView& scrollView) {
    return recorded<RfRefreshHeader>(scrollView, &s_headerKey);
}

void setRf_footer(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshFooter> footer) {
    replace(scrollView, &s_footerKey, std::move(footer),
            [&](const std::shared_ptr<RfRefreshFooter>& f) { scrollView.addSubview(f); });
}

std::shared_ptr<RfRefreshFooter> rf_footer(const ui::ScrollView& scrollView) {
    return recorded<RfRefreshFooter>(scrollView, &s_footerKey);
}

void setHeader(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshHeader> header) {
    setRf_header(scrollView, std::move(header));
}

std::shared_ptr<RfRefreshHeader> header(const ui::ScrollView& scrollView) {
    return rf_header(scrollView);
}

void setFooter(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshFooter> footer) {
    setRf_footer(scrollView, std::move(footer));
}

std::shared_ptr<RfRefreshFooter> footer(const ui::ScrollView& scrollView) {
    return rf_footer(scrollView);
}

int64_t rf_totalDataCount(ui::ScrollView& scrollView) {
    // A table with sections of 3, 0 and 5 rows gives 8. The sections are asked for afresh on each
    // call; nothing is cached.
    int64_t total = 0;
    if (auto* table = dynamic_cast<ui::TableView*>(&scrollView)) {
        for (int64_t section = 0; section < table->numberOfSections(); ++section) {
            total += table->numberOfRowsInSection(section);
        }
    } else if (auto* collection = dynamic_cast<ui::CollectionView*>(&scrollView)) {
        for (int64_t section = 0; section < collection->numberOfSections(); ++section) {
            total += collection->numberOfItemsInSection(section);
        }
    }
    return total;
}

void setRf_reloadDataBlock(ui::ScrollView& scrollView, RfReloadDataBlock block) {
    ReloadHook hook;
    if (const std::any* value = scrollView.findAssociated(&s_reloadBlockKey)) {
        // Starts from the stored hook so that its observer number survives a change of block;
        // otherwise each new block would register another observer.
        hook = std::any_cast<ReloadHook>(*value);
    }
    hook.block = std::move(block);
    // An empty block also takes the observer away, so reloads no longer do any work for it.
    if (!hook.block) {
        scrollView.removeObserver(hook.observer);
        scrollView.removeAssociated(&s_reloadBlockKey);
        return;
    }
    if (hook.observer == 0) {
        // The observer belongs to the scroll view, so it never outlives it; it looks the
        // block up at each reload, so a later block takes the place of this one.
        std::weak_ptr<ui::View> weak = scrollView.sharedView();
        // The capture is weak because the scroll view holds the observer: a strong pointer would
        // make the view keep itself alive.
        hook.observer = scrollView.addReloadDataObserver([weak] {
            if (auto view = std::static_pointer_cast<ui::ScrollView>(weak.lock())) {
                rf_executeReloadDataBlock(*view);
            }
        });
    }
    // Stored last, when the observer number is known, and written over any earlier hook.
    scrollView.associated(&s_reloadBlockKey) = std::move(hook);
}

RfReloadDataBlock rf_reloadDataBlock(const ui::ScrollView& scrollView) {
    const std::any* value = scrollView.findAssociated(&s_reloadBlockKey);
    return value ? std::any_cast<ReloadHook>(*value).block : RfReloadDataBlock {};
}

void rf_executeReloadDataBlock(ui::ScrollView& scrollView) {
    // This is a copy of the stored block, so the block may set another one while it runs.
    if (auto block = rf_reloadDataBlock(scrollView)) {
        block(rf_totalDataCount(scrollView));
    }
}
