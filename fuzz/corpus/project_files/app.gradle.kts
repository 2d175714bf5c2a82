plugins {
    id("com.android.application")
    alias(libs.plugins.kotlin.android)
}

android {
    namespace = "example.lark"
    defaultConfig {
        applicationId = "example.lark"
        versionName = "1.2.0"
        versionCode = 12
    }
}
