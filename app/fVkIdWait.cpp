#include "app/fVkIdWait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDefaultTimeoutMs = 5 * 60 * 1000;

int& TimeoutMs()
{
    static int ms = kDefaultTimeoutMs;
    return ms;
}

} // namespace

void TfrmVkIdWait::SetTimeoutMs(int ms)
{
    TimeoutMs() = ms;
}

TfrmVkIdWait::TfrmVkIdWait(QWidget* parent, const QString& clientId) : QDialog(parent), m_clientId(clientId)
{
    setObjectName(u"frmVkIdWait"_s);
    setWindowTitle(u"Вход через VK ID"_s);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);

    lblInfo = new QLabel(u"Войдите в VK ID в открывшемся браузере…\nQuillbox ждёт ответа VK."_s, this);
    lblInfo->setObjectName(u"lblInfo"_s);
    lblNotice = new QLabel(this);
    lblNotice->setObjectName(u"lblNotice"_s);
    lblNotice->setWordWrap(true);
    lblNotice->hide();
    auto* lblAddress =
        new QLabel(u"Если браузер не вернулся сам, вставьте сюда адрес из его строки:"_s, this);
    lblAddress->setWordWrap(true);
    edtAddress = new QLineEdit(this);
    edtAddress->setObjectName(u"edtAddress"_s);
    btnAccept = new QPushButton(u"Принять адрес"_s, this);
    btnAccept->setObjectName(u"btnAccept"_s);
    btnAccept->setAutoDefault(false);
    btnCancel = new QPushButton(u"Отмена"_s, this);
    btnCancel->setObjectName(u"btnCancel"_s);
    btnCancel->setAutoDefault(false);

    auto* address = new QHBoxLayout;
    address->addWidget(edtAddress, 1);
    address->addWidget(btnAccept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    auto* root = new QVBoxLayout(this);
    root->addWidget(lblInfo);
    root->addWidget(lblNotice);
    root->addSpacing(6);
    root->addWidget(lblAddress);
    root->addLayout(address);
    root->addLayout(buttons);
    setMinimumWidth(360);

    connect(btnCancel, &QPushButton::clicked, this, &TfrmVkIdWait::reject);
    connect(btnAccept, &QPushButton::clicked, this, [this] {
        if (m_signIn && !edtAddress->text().trimmed().isEmpty())
            m_signIn->Accept(edtAddress->text().trimmed());
    });
}

TfrmVkIdWait::~TfrmVkIdWait() = default;

void TfrmVkIdWait::reject()
{
    if (m_signIn)
        m_signIn->Cancel();
    QDialog::reject();
}

void TfrmVkIdWait::Fail(const QString& message)
{
    m_error = message;
    reject();
}

std::unique_ptr<VkIdClient> TfrmVkIdWait::Run(const VkIdSignIn::UrlOpener& openUrl)
{
    m_error.clear();
    VkIdSignIn signIn(m_clientId);
    m_signIn = &signIn;
    const auto forget = [this] { m_signIn = nullptr; };
    connect(&signIn, &VkIdSignIn::Succeeded, this, [this] { done(QDialog::Accepted); });
    connect(&signIn, &VkIdSignIn::Failed, this,
            [this](const QString& message) { Fail(u"Вход через VK ID не удался: "_s + message); });
    connect(&signIn, &VkIdSignIn::Notice, this, [this](const QString& message) {
        lblNotice->setText(message);
        lblNotice->show();
    });
    if (!signIn.Start(openUrl)) {
        m_error = signIn.Error();
        forget();
        return nullptr;
    }
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this,
            [this] { Fail(u"Время ожидания входа через VK ID истекло. Попробуйте ещё раз."_s); });
    timeout.start(TimeoutMs());

    const int result = exec();
    timeout.stop();
    signIn.Cancel();
    forget();
    disconnect(&signIn, nullptr, this, nullptr);
    if (result != QDialog::Accepted)
        return nullptr;
    return signIn.TakeClient();
}
