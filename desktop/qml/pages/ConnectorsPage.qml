// The "Bağlayıcılar (Connectors)" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Bağlayıcılar (Connectors)"
    subtitle: "Harici hizmet bağlantılarınızı yönetin."
    icon: "link"
}
