// The "Yönetim Paneli" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Yönetim Paneli"
    subtitle: "Kullanım istatistikleri ve kullanıcı yönetimi."
    icon: "chart"
}
