plugins {
    id("com.android.application")
}
android {
    defaultConfig {
        applicationId = "com.acme.kts"
        versionName = "2.0.0"
    }
}
