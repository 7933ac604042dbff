#pragma once

#include "screens/unlinked/KQFlowPackageView.h"

#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

// "转赠流量": the gift form for one stocked package, whose code the opener gives. The
// form checks the receiver's number; this screen sends the gift. A refusal reaches the
// user through the server road's alert; the form stays as it is either way.
class KQFlowPresentViewController : public ui::ViewController, public KQFlowPackageDelegate {
public:
    const std::string& flowId() const { return m_flowId; }
    void setFlowId(std::string code) { m_flowId = std::move(code); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void flowPackage(KQFlowPackageView& view, const std::string& number) override;

    const std::shared_ptr<KQFlowPackageView>& viewFlowPackageView();

private:
    std::string m_flowId;
    std::shared_ptr<KQFlowPackageView> m_viewFlowPackageView;
};
