// The settings page's categories: the groups of the left column and the table of simple categories.
.pragma library

var GROUPS = [
    { "title": "Personal", "items": [
        { "name": "Profile", "icon": "user" },
        { "name": "General", "icon": "gear" },
        { "name": "My Attention", "icon": "bell" },
        { "name": "Mode configuration", "icon": "sliders" },
        { "name": "Task monitor", "icon": "layers" },
        { "name": "Keyboard shortcuts", "icon": "code" },
        { "name": "Appearance", "icon": "sun" },
        { "name": "Voice", "icon": "mic" },
        { "name": "Models", "icon": "cpu" },
        { "name": "Desktop pet", "icon": "flower" },
        { "name": "Memory", "icon": "brain" },
        { "name": "Data import", "icon": "doc" }
    ] },
    { "title": "Integrations", "items": [
        { "name": "Extension management", "icon": "puzzle" },
        { "name": "Agent (Beta)", "icon": "bot" },
        { "name": "Agent Team (Beta)", "icon": "bot" },
        { "name": "Hooks", "icon": "link" },
        { "name": "Computer use", "icon": "desktop" },
        { "name": "Cloud", "icon": "cloud" }
    ] },
    { "title": "Connections", "items": [
        { "name": "Mobile", "icon": "send" },
        { "name": "Remote devices", "icon": "desktop" },
        { "name": "SSH servers", "icon": "terminal" }
    ] },
    { "title": "Coding", "items": [
        { "name": "Git", "icon": "code" },
        { "name": "Worktrees", "icon": "layers" },
        { "name": "Workspace index", "icon": "search" },
        { "name": "Security", "icon": "shield" },
        { "name": "API Anahtarları", "icon": "terminal" }
    ] },
    { "title": "Archive", "items": [
        { "name": "Archived", "icon": "folder" }
    ] },
    { "title": "Other", "items": [
        { "name": "Experiments", "icon": "rocket" },
        { "name": "Network", "icon": "globe" },
        { "name": "Qlayground", "icon": "sparkle" }
    ] }
];

// Categories with a view of their own; every other one is drawn from GENERIC.
var OWN_VIEWS = ["General", "Task monitor", "Appearance", "Computer use", "Mobile", "Qlayground", "API Anahtarları",
    "Data import"];

var GENERIC = {
    "Profile": { "description": "Görünen adınız, profil fotoğrafınız ve hesap bilgileriniz.",
        "switches": [{ "label": "Profilimi çalışma alanı üyelerine göster", "on": true },
                     { "label": "Oturum açıldığında hoş geldin mesajı göster", "on": true }] },
    "My Attention": { "description": "Dikkatinizi gerektiren görevler ve bildirimlerin nasıl iletileceği.",
        "switches": [{ "label": "Onay bekleyen görevleri bildir", "on": true },
                     { "label": "Görev tamamlandığında ses çal", "on": false },
                     { "label": "Rahatsız etmeyin modunda bildirimleri sustur", "on": true }] },
    "Mode configuration": { "description": "Coding ve General modlarının varsayılan davranışları.",
        "switches": [{ "label": "Açılışta son kullanılan modu hatırla", "on": true },
                     { "label": "Moda göre model önerisi yap", "on": true }] },
    "Keyboard shortcuts": { "description": "Hızlı erişim klavye kısayolları: Ctrl+N (Yeni Sohbet), Ctrl+P (Ara), Ctrl+, (Ayarlar).",
        "switches": [{ "label": "Global kısayolları etkinleştir", "on": true },
                     { "label": "Enter ile mesaj gönder (Shift+Enter yeni satır)", "on": true }] },
    "Voice": { "description": "Sesli dikte ve sesli komut tercihleri.",
        "switches": [{ "label": "Mikrofon basılı tutulduğunda dikte et", "on": true },
                     { "label": "Yanıtları sesli oku", "on": false }] },
    "Models": { "description": "Varsayılan model, yönlendirme ve yanıt ayrıntıları.",
        "switches": [{ "label": "AUTO yönlendiricisini varsayılan yap", "on": true },
                     { "label": "Düşünce sürecini yanıtın üstünde göster", "on": true },
                     { "label": "Token kullanımını mesajlarda göster", "on": false }] },
    "Desktop pet": { "description": "Masaüstünde görevlerinizi takip eden küçük yardımcı.",
        "switches": [{ "label": "Masaüstü yardımcısını göster", "on": false },
                     { "label": "Görev bittiğinde yardımcı sevinsin", "on": true }] },
    "Memory": { "description": "ZINTH'in sohbetler arasında hatırladığı tercihler ve bilgiler.",
        "switches": [{ "label": "Sohbetlerden kalıcı bellek oluştur", "on": true },
                     { "label": "Bellek güncellemelerinde bana sor", "on": false }] },
    "Extension management": { "description": "Yüklü eklentiler, izinleri ve güncellemeleri.",
        "switches": [{ "label": "Eklentileri otomatik güncelle", "on": true },
                     { "label": "Doğrulanmamış eklentilere izin ver", "on": false }] },
    "Agent (Beta)": { "description": "Uzun süren görevleri adım adım yürüten otonom ajan.",
        "switches": [{ "label": "Ajan modunu etkinleştir", "on": true },
                     { "label": "Her adımdan önce plan göster", "on": true }] },
    "Agent Team (Beta)": { "description": "Birden çok ajanın bir görevi paylaşarak yürütmesi.",
        "switches": [{ "label": "Ajan ekiplerini etkinleştir", "on": false },
                     { "label": "Alt ajan etkinliklerini görev izleyicide göster", "on": true }] },
    "Hooks": { "description": "Görev öncesi ve sonrası çalışan komutlar.",
        "switches": [{ "label": "Kaydetmeden önce biçimlendirici çalıştır", "on": true },
                     { "label": "Başarısız kancada görevi durdur", "on": true }] },
    "Cloud": { "description": "Bulut eşitlemesi ve uzak çalışma alanları.",
        "switches": [{ "label": "Ayarları cihazlar arasında eşitle", "on": false },
                     { "label": "Yalnızca kablosuz ağda eşitle", "on": true }] },
    "Remote devices": { "description": "Bu hesaba bağlı diğer bilgisayarlar ve sunucular.",
        "switches": [{ "label": "Bu cihazı uzaktan erişime aç", "on": false },
                     { "label": "Yeni cihaz bağlandığında bildir", "on": true }] },
    "SSH servers": { "description": "SSH ile bağlanılan sunucular ve anahtar tercihleri.",
        "switches": [{ "label": "Bilinen sunucu anahtarlarını doğrula", "on": true },
                     { "label": "Bağlantı koptuğunda yeniden bağlan", "on": true }] },
    "Git": { "description": "Depo işlemleri, dal adları ve commit mesajları.",
        "switches": [{ "label": "Değişiklikleri otomatik commit et", "on": false },
                     { "label": "Commit mesajlarını ZINTH yazsın", "on": true },
                     { "label": "Push öncesi testleri çalıştır", "on": true }] },
    "Worktrees": { "description": "Paralel görevler için ayrı çalışma ağaçları.",
        "switches": [{ "label": "Her görev için yeni çalışma ağacı aç", "on": false },
                     { "label": "Biten görevin çalışma ağacını temizle", "on": true }] },
    "Workspace index": { "description": "Kod arama ve bağlam için çalışma alanı dizini.",
        "switches": [{ "label": "Çalışma alanını arka planda dizinle", "on": true },
                     { "label": ".gitignore dosyalarını dizinlemeye dahil etme", "on": true }] },
    "Security": { "description": "Komut onayları, gizli bilgiler ve dosya erişimi.",
        "switches": [{ "label": "Gizli anahtarları yanıtlarda maskele", "on": true },
                     { "label": "Çalışma alanı dışına yazmayı engelle", "on": true }] },
    "Archived": { "description": "Arşivlenen sohbetler ve görevler.",
        "switches": [{ "label": "30 gün sonra otomatik arşivle", "on": false }] },
    "Experiments": { "description": "Henüz geliştirme aşamasındaki özellikler.",
        "switches": [{ "label": "Deneysel özellikleri etkinleştir", "on": false },
                     { "label": "Anonim kullanım verisi paylaş", "on": false }] },
    "Network": { "description": "Yerel sunucu (%1) ve ağ proxy ayarları.",
        "switches": [{ "label": "Yerel arka uç bağlantısını otomatik yenile", "on": true },
                     { "label": "Sistem proxy ayarlarını kullan", "on": false }] }
};

var FALLBACK = { "description": "Bu kategoriye ait tercihler aşağıdan düzenlenebilir.",
    "switches": [{ "label": "Otomatik senkronizasyon", "on": true }] };

function genericEntry(name) {
    return GENERIC.hasOwnProperty(name) ? GENERIC[name] : FALLBACK;
}

function hasOwnView(name) {
    return OWN_VIEWS.indexOf(name) >= 0;
}
