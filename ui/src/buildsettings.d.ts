// The build settings as the pages see them; ui/build.mjs writes dist/buildsettings.js from the
// project's settings file. Import it as "./buildsettings.js" (from dist/native: "../buildsettings.js").

// The maker's web site ("https://" + makerWebDomain + "/") and download host
// ("https://" + downloadHost + "/vantrio/"): links the system opens, never fetched by a page.
export declare const makerWebDomain: string;
export declare const downloadHost: string;
// The production and development telemetry sites, as web origins ("https://host[:port]").
export declare const telemetryOrigin: string;
export declare const telemetryDevOrigin: string;
// The maker's content host as a web origin.
export declare const contentOrigin: string;
