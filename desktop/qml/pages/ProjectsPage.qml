// The "Projeler & Yerel Çalışma Alanı" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Projeler & Yerel Çalışma Alanı"
    subtitle: "Yerel klasörlerinizi ve projelerinizi bağlayın."
    icon: "folder"
}
