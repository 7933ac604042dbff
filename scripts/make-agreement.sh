#!/usr/bin/env bash
# Writes the local user-agreement page of the resources, "流量沐栖用户协议.htm", in the
# gb2312 encoding the web viewer reads it in. The text is the project's own.
#   bash scripts/make-agreement.sh
set -euo pipefail
cd "$(dirname "$0")/.."
iconv -f UTF-8 -t GB2312 > "resources/流量沐栖用户协议.htm" <<'HTML'
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<title>流量沐栖用户协议</title>
</head>
<body>
<h1>流量沐栖用户协议</h1>
<p>欢迎使用流量沐栖。本协议是您与流量沐栖之间关于使用本软件及其服务的约定。请您在注册前仔细阅读本协议；您注册或使用本软件，即表示您已阅读并同意本协议的全部内容。</p>
<h2>一、账号</h2>
<p>您以本人的手机号码注册账号，并设置只有您知道的密码。请妥善保管您的密码；因您泄露密码造成的损失由您自行承担。</p>
<h2>二、流量与岚币</h2>
<p>您可以在本软件中存储、充值、转赠和兑换流量，也可以用岚币购买流量。流量的有效期、适用范围以运营商的规定为准。岚币仅限在本软件内使用，不能兑换为现金。</p>
<h2>三、个人信息</h2>
<p>我们只为提供服务所需而收集您的手机号码、头像和您主动填写的资料，不会向第三方出售您的个人信息。</p>
<h2>四、服务的变更与中止</h2>
<p>我们可能根据运营需要调整服务内容，并将在软件内公告。您违反本协议或法律法规的，我们有权暂停或终止向您提供服务。</p>
<h2>五、其他</h2>
<p>本协议的解释与争议解决适用中华人民共和国法律。如有疑问，请联系客服。</p>
</body>
</html>
HTML
echo "resources/流量沐栖用户协议.htm"
