// The maker's addresses the pages link to, made from the build settings: the web site for the
// agreements, the download host for the latest release, and the contact address on the site's
// own domain. The system opens them ("open_external"); no page ever fetches them.

export type LinkName = "download" | "eula" | "vantrioPrivacy" | "terms" | "mail";

export interface Links {
  download: string;
  eula: string;
  vantrioPrivacy: string;
  terms: string;
  // the contact address itself, shown on the page; opened as a "mailto:" link
  contact: string;
}

export function linksFor(settings: { makerWebDomain: string; downloadHost: string }): Links {
  const site = `https://${settings.makerWebDomain}/`;
  return {
    download: `https://${settings.downloadHost}/vantrio/latest/Vantrio.dmg`,
    eula: `${site}eula`,
    vantrioPrivacy: `${site}privacy`,
    terms: `${site}terms`,
    contact: `support@${settings.makerWebDomain.replace(/^www\./i, "").replace(/:\d+$/, "")}`,
  };
}

// The address opened for a link name.
export function address(links: Links, name: LinkName): string {
  return name === "mail" ? `mailto:${links.contact}` : links[name];
}
