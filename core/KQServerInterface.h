#pragma once

#include "platform/foundation/JsonFwd.h"

#include <optional>
#include <string>

// Everything the application can ask the application server, one class operation per
// request. Each builds the request body (its "code" and its parameters, all texts), turns
// it into JSON text and hands it to the shared KQHttpRequest on the encrypted, plain or
// re-login channel. Nothing is returned: answers arrive as notifications and stored
// values. Operations marked "refuses" send nothing without a network (operatorType -1)
// and show the no-network alert instead. Main thread only.
class KQServerInterface {
public:
    // The server address stored on the first run of a version, and its port.
    static constexpr const char* kDefaultServerAddress = "127.0.0.1";
    static constexpr const char* kDefaultServerPort = "9099";
    // The number the directed-flow card request names.
    static constexpr const char* kOpenCardPhone = "13800000000";
    // The version the login reports.
    static constexpr const char* kAppVersion = "v2.1.0.45";

    static void getDesSecretKey();
    static void getDesSecretKey_auto();
    static void getMsgVCode(const std::string& phone);                                                     // refuses
    static void loginAction(const std::string& name, const std::string& secret, const std::string& token); // refuses
    // The re-login's login: nothing without a name and a password (the overlay is hidden).
    static void loginAction_auto(const std::string& name, const std::string& secret, const std::string& token);
    static void userRegister(const std::string& name, const std::string& phoneNum, const std::string& uImage,
                             const std::string& loginScrete, const std::string& mCode); // refuses
    // With a head-image path, the avatar is stored first and the store sends the change.
    static void changeUserInfo(const std::string& headImg, const std::string& qq, const std::string& birthday,
                               const std::string& address, const std::string& nickName, const std::string& sex);
    static void searchScrete(const std::string& phone, const std::string& newPwd,
                             const std::string& codeNum);                           // refuses
    static void changeScrete(const std::string& newPwd, const std::string& oldPwd); // refuses
    static void userLogOut();
    static void userRegistration(const std::string& signIp, const std::string& signAddress); // refuses
    static void userRegistrationHistory(const std::string& beginTime, const std::string& endTime);
    static void webHistory(const std::string& curPage, const std::string& pageSize, const std::string& type); // refuses
    static void webHistoryOnlyOne(const std::string& msgId, const std::string& type);
    static void HongbaoMsgHistory(const std::string& curPage, const std::string& pageSize,
                                  const std::string& type);                                  // refuses
    static void HongbaoMsgHistoryOnlyOne(const std::string& msgId, const std::string& type); // refuses
    // reChangeFlow, presentFlow and flowToLBin answer whether their request went out (it does
    // not offline or without a session key).
    static bool reChangeFlow(const std::string& flowId);                             // refuses
    static bool presentFlow(const std::string& flowId, const std::string& receiver); // refuses
    static void getFlowList();
    static void lBintoFlow(const std::string& model, const std::string& num);
    static bool flowToLBin(const std::string& flowId); // refuses
    static void getLBinBalance();
    static void getSurplusList();
    static void getOperationHistoryList(const std::string& type, const std::string& begin, const std::string& end,
                                        const std::string& curPage, const std::string& pageSize); // refuses
    static void getLbinFlowNonList();
    static void uerLbinHistory(const std::string& beginTime, const std::string& endTime, const std::string& curPage,
                               const std::string& pageSize, const std::string& type); // refuses
    static void queryAppVersion();
    static void queryBannerImg();
    static void queryAdvertisementImg();
    static void queryActivity(const std::string& type, const std::string& ispCx, const std::string& curPage,
                              const std::string& pageSize);
    static void queryDirectFlowInfo();
    static void openCard();

    // The avatar store: put the image and then send the profile change; fetch the avatar.
    static void uploadHeadImg(const std::string& imagePath, const fnd::Json& paramDic);
    static void downHeadImg(const std::string& unused);

    // Hides the shared loading overlay and shows "提示" / "您好像没有网络哦，请检查网络设置。".
    static void showNetInfo();
    // The no-network alert ("提示", the message, "确定" to close it), unless the no-network
    // message is on screen already: the network watch and the refused requests of one
    // moment tell a person once, not one alert after another, and under one title.
    static void showNoNetworkAlert();
    static constexpr const char* kNoNetworkMessage = "您好像没有网络哦，请检查网络设置。";
    // "http://" + address + ":" + port + "/rezuvuDovirozuv/APP/"; the channels append the code.
    static std::string getIpPortInfo();
    // The upload address, only with a stored address and port.
    static std::optional<std::string> getIpPortServerInfo();
};
