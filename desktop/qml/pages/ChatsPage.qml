// The "Sohbet Geçmişi" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Sohbet Geçmişi"
    subtitle: "Tüm geçmiş yapay zeka oturumlarınızı yönetin ve arayın."
    icon: "chat"
}
