// The "Yapay Zeka Modelleri" page; its content arrives with a later change, the page keeps its place in the registry.
import QtQuick
import "../components"

StandInPage {
    title: "Yapay Zeka Modelleri"
    subtitle: "Aktif model seçimi yapın veya otomatik AUTO yönlendiricisini kullanın."
    icon: "cpu"
}
