android {
    defaultConfig {
        applicationId = "com.acme.shop.android"
    }
}
