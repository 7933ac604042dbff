/*
 * Starts the load of two list screens, one when its view loads and the other on its first
 * appearance, where m_loaded keeps later appearances from loading again.
 */
#include "screens/unlinked/KQReceiveViewController.h"

void KQReceiveViewController::viewDidLoad() {
    HongbaoListScreen::viewDidLoad();
    loadData();
}

void KQPresentViewController::viewWillAppear(bool animated) {
    HongbaoListScreen::viewWillAppear(animated);
    if (!m_loaded) {
        m_loaded = true;
        loadData();
    }
}
